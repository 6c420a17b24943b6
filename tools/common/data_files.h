// Where the viewer and the tools find the data files the command line does not
// name: the calibration, the pattern files, the set-up file, the capture
// config, and through the set-up the models, textures and marker pictures.
//
// Each file is looked for in these folders, in order, and taken from the first
// that has it:
//   Data                      below the working directory (as a build tree runs)
//   $XDG_DATA_HOME/morun      ~/.local/share/morun when the variable is unset,
//                             empty or not absolute
//   <program>/../share/morun  beside the running executable, so a staged or
//                             relocated install finds its own data
//   <prefix>/share/morun      where the build was configured to install it
// `--data DIR` replaces them all with DIR alone.
#pragma once

#include <string>
#include <vector>

// The folder name below Data's siblings: share/morun, $XDG_DATA_HOME/morun.
constexpr const char* kDataFolderName = "morun";

// What the search depends on, so that it can be built and tested apart from
// the process's own environment.
struct DataEnvironment {
    std::string chosen;            // --data DIR; when not empty the only folder
    std::string xdgDataHome;       // $XDG_DATA_HOME as set
    std::string home;              // $HOME
    std::string executableFolder;  // the folder of the running program, absolute
    std::string installedFolder;   // <prefix>/share/morun as configured
};

// The folders searched, in order, without repeats (a folder reached twice,
// as share/morun beside an installed program and the configured prefix, is
// searched once). Relative ones stay relative to the working directory.
std::vector<std::string> dataFolders(const DataEnvironment& environment);

// This process's: the folder chosen by dataChooseFolder, the variables, the
// executable's folder (/proc/self/exe) and the configured prefix.
DataEnvironment dataEnvironment();

// --data DIR for the rest of the process: `dir` must be a folder. false with a
// message otherwise ("--data DIR: no such folder" / "is not a folder").
bool dataChooseFolder(const std::string& dir, std::string* error);

// The path of `name` (e.g. "camera_calib.dat") in the first of `folders` that
// has it. A name that is there in any form counts, even a link to nothing or a
// directory, so the loader says what is wrong with it. false when none has it,
// with a message naming every place tried:
//   "no camera_calib.dat in Data, /home/u/.local/share/morun, ... (--data DIR
//   chooses the folder)"
bool dataFindIn(const std::vector<std::string>& folders, const std::string& name, std::string* path,
                std::string* error);

// dataFindIn with this process's folders.
bool dataFind(const std::string& name, std::string* path, std::string* error);

// What the usage of every program that reads data files says about the search,
// with this build's prefix: the --data option and the folders in order.
std::string dataUsage();
