# What `cmake --install` puts where, the man pages, and `make package` (a .deb
# through CPack). The tracking library installs itself (tracker/CMakeLists.txt).
#   bin/                    the viewer and the tools
#   share/morun/            the shipped data, found there by every program
#                           (tools/common/data_files.h)
#   share/man/man1/         a page per program, made from its --help
#   share/doc/morun/        README.md and the library example
#   include/morun/, lib/    the tracking library, pkg-config and CMake files

# morun-accuracy is for development: it reads its scenes from the source tree.
set(morun_programs morun morun-track morun-pattern morun-marker morun-scene morun-model
    morun-calib)
install(TARGETS ${morun_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/morun)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/track_image.cpp
    ${CMAKE_SOURCE_DIR}/examples/track_camera.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Man pages: help2man turns each program's --help and --version into section 1,
# so the usage text is their one source. Not in the sanitizer build, which is
# never installed.
if(NOT MORUN_SANITIZE)
    find_program(HELP2MAN help2man REQUIRED)
    set(man_names
        "morun=marker-based augmented-reality viewer"
        "morun-track=track markers in pictures or a capture source, one JSON line a frame"
        "morun-pattern=make and compare marker pattern files"
        "morun-marker=printable marker sheets and calibration boards"
        "morun-scene=render marker scenes through a calibrated camera, with their truth"
        "morun-model=inspect and preview MQO models"
        "morun-calib=show, write, fit and import camera calibrations")
    set(man_pages)
    foreach(entry ${man_names})
        string(REGEX REPLACE "=.*" "" program "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" summary "${entry}")
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${HELP2MAN} --no-info --section 1 --name "${summary}"
                    --include ${CMAKE_SOURCE_DIR}/cmake/man-common.h2m
                    --output ${page} $<TARGET_FILE:${program}>
            DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/man-common.h2m
            COMMENT "Man page ${program}.1" VERBATIM)
        list(APPEND man_pages ${page})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# make package: one .deb with everything above. Its dependencies are the
# shared libraries the programs link (dpkg-shlibdeps) and the GStreamer
# elements they build pipelines of, which no link shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morun AR")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "marker-based augmented-reality viewer and tracking library")
set(CPACK_PACKAGE_DESCRIPTION
    "Morun AR shows the live camera picture with a 3D model on each square marker it finds. \
The package holds the viewer (morun), its tools (morun-track, morun-pattern, morun-marker, \
morun-scene, morun-model, morun-calib), their data and the tracking library with its headers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morun AR developers <morun-ar@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for programs built against libmorun-tracker, and ldconfig run
# when the package comes and goes.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# videoconvert, appsink, videotestsrc (base); v4l2src, multifilesrc, pngdec
# (good); Mesa's software driver where there is no other.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libgl1-mesa-dri")
# decodebin's decoders for recorded clips, and the library example's picture reader
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-libav, libstb-dev, pkg-config")
include(CPack)
