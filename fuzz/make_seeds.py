#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from Data/ and from small
inputs built here that reach the branches the data does not (binary vertex
blocks, alpha images, top-down and 32-bit pictures). Run from anywhere; the
seeds are committed, so this only needs running again when the data changes."""
import pathlib
import shutil
import struct
import zlib

root = pathlib.Path(__file__).resolve().parent.parent
corpus = root / "fuzz" / "corpus"


def seed(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def copy_data(target, pattern):
    for path in sorted((root / "Data").glob(pattern)):
        if path.stat().st_size <= 64 * 1024:
            seed(target, path.name, path.read_bytes())


def bmp(edge, bits=24, top_down=False, bitfields=False):
    stride = (edge * bits + 31) // 32 * 4
    masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF) if bitfields else b""
    offset = 54 + len(masks)
    pixels = bytearray()
    for y in range(edge):
        row = bytearray()
        for x in range(edge):
            row += bytes([(x * 40) & 255, (y * 40) & 255, 128]) + (b"\x7f" if bits == 32 else b"")
        pixels += row + b"\0" * (stride - len(row))
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, edge, -edge if top_down else edge, 1, bits,
                       3 if bitfields else 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + masks + bytes(pixels)


def tga(edge, image_type=2, bits=24, descriptor=0, ident=b""):
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 0, image_type, 0, 0, 0, 0, 0, edge, edge,
                         bits, descriptor)
    step = bits // 8
    pixels = bytes((i * 37) & 255 for i in range(edge * edge * step))
    return header + ident + pixels


def read_grey_png(path):
    """The pixels of an 8-bit grey, non-interlaced PNG, as rows of bytes."""
    data = path.read_bytes()
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 0 and interlace == 0, path
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, rows, previous = zlib.decompress(idat), [], bytearray(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(width):
            left = row[x - 1] if x else 0
            up, up_left = previous[x], previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                row[x] = (row[x] + pred) & 255
        rows.append(bytes(row))
        previous = row
    return rows


def frame_with_markers(placements, width=64, height=48, threshold=100):
    """A grey detection input: threshold, flags 0, then width x height grey
    pixels, white but for each (picture rows, left, top, edge, turns) drawn by
    nearest neighbour, turned a quarter turn `turns` times, cut at the frame's edge."""
    frame = bytearray([255]) * (width * height)
    for rows, left, top, edge, turns in placements:
        source = len(rows)
        for y in range(edge):
            for x in range(edge):
                u, v = x, y
                for _ in range(turns):
                    u, v = v, edge - 1 - u
                if 0 <= left + x < width and 0 <= top + y < height:
                    frame[(top + y) * width + left + x] = rows[v * source // edge][u * source // edge]
    return bytes([threshold, 0]) + bytes(frame)


def texture_input(colour, is_tga, alpha=None):
    flags = (1 if is_tga else 0) | (2 if alpha is not None else 0)
    if alpha is None:
        return bytes([flags]) + colour
    return bytes([flags]) + struct.pack("<H", len(colour)) + colour + alpha


# Calibration: the shipped record, and two records back to back.
copy_data("calibration", "camera_calib.dat")
calib = (root / "Data" / "camera_calib.dat").read_bytes()
seed("calibration", "two_records.dat", calib + calib)

# Capture config: the shipped file and the other sources it names.
copy_data("capture_config", "capture.conf")
seed("capture_config", "sequence.conf",
     "# frames\r\nmultifilesrc location=frames/%04d.png loop=true caps=image/png,framerate=30/1"
     " ! pngdec\r\n")
seed("capture_config", "file.conf", "filesrc location=clip.mkv ! decodebin # a clip\n")

# Textures.
seed("texture", "bmp24.bin", texture_input(bmp(3), False))
seed("texture", "bmp32_topdown_bitfields.bin", texture_input(bmp(2, 32, True, True), False))
seed("texture", "tga24_alpha_grey.bin", texture_input(tga(2), True, tga(2, 3, 8)))
seed("texture", "tga32_id_origin_alpha32.bin",
     texture_input(tga(2, 2, 32, 0x28, b"id"), True, tga(2, 2, 32)))
seed("texture", "bmp_alpha_tga.bin", texture_input(bmp(2), False, tga(2, 3, 8, 0x20)))

# Models: ours, and small ones that use every chunk kind. The fuzz target's
# folder holds t.bmp, t.tga and a.tga for the materials to name.
copy_data("mqo", "*.mqo")
seed("mqo", "textured_quad.mqo",
     "Format Text Ver 1.0\r\n\r\n"
     "Material 3 {\r\n"
     "\t\"tex\" col(1.000 0.500 0.250 0.800) dif(0.800) amb(0.600) emi(0.100) spc(0.200) "
     "power(5.00) tex(\"t.bmp\") aplane(\"a.tga\")\r\n"
     "\t\"plain\" col(0.200 0.400 0.600 1.000) dif (0.500) amb(0.250) emi(0.000) spc(0.000) "
     "power(30.00)\r\n"
     "\t\"tga\" col(1 1 1 1) dif(1) amb(1) emi(0) spc(0) power(0) tex(\"t.tga\")\r\n"
     "}\r\n"
     "Object \"quad\" {\r\n\tvisible 15\r\n\tshading 1\r\n\tfacet 59.5\r\n"
     "\tvertex 5 {\r\n\t\t0 0 0\r\n\t\t0 10 0\r\n\t\t10 10 0\r\n\t\t10 0 0\r\n\t\t5 5 5\r\n\t}\r\n"
     "\tface 4 {\r\n"
     "\t\t4 V(0 1 2 3) M(0) UV(0 0 0 1 1 1 1 0)\r\n"
     "\t\t3 V(0 1 4) M(1)\r\n"
     "\t\t3 V(1 2 4) M(2) UV(0 0 1 0 1 1)\r\n"
     "\t\t3 V(0 0 4)\r\n"
     "\t}\r\n}\r\nEof\r\n")
binary = b"".join(struct.pack("<fff", *v) for v in [(0, 0, 0), (0, 1, 0), (1, 0, 0)])
seed("mqo", "binary_vertices.mqo",
     b"Object \"binary\" {\n\tvisible 15\n\tshading 0\n\tBVertex 3 {\n\t\tVector 3 [36]\n" +
     binary + b"\n\t}\n\tface 2 {\n\t\t3 V(0 1 2)\n\t\t3 V(2 1 0)\n\t}\n}\n")

# The tools' JSON: our calibration, a scene, and nesting either side of the limit.
copy_data("tool_json", "camera_calib.json")
seed("tool_json", "scene.json", (root / "Data" / "demo" / "scene.json").read_text())
seed("tool_json", "depth_64.json", "[" * 64 + "1" + "]" * 64)
seed("tool_json", "depth_65.json", '{"a":' * 65 + "1" + "}" * 65)
seed("tool_json", "brackets_in_a_string.json", '{"a": "' + "[" * 100 + '\\"{"}')

# The tools' image reader: small whole pictures, and headers that claim more
# than the file holds or more pixels than the cap.
copy_data("tool_image", "markers/*.png")
seed("tool_image", "bmp24.bmp", bmp(3))
seed("tool_image", "tga24.tga", tga(2))
seed("tool_image", "bmp_16384_squared.bmp", bmp(3)[:18] + struct.pack("<ii", 16384, 16384)
     + bmp(3)[26:])
seed("tool_image", "bmp_height_int_min.bmp", bmp(3)[:22] + struct.pack("<i", -2**31) + bmp(3)[26:])
seed("tool_image", "tga_truncated.tga", tga(2)[:-1])

# Patterns: ours.
copy_data("patterns", "patt.*")

# Detection: our markers in 64 x 48 frames.
morun = read_grey_png(root / "Data" / "markers" / "morun.png")
jinja = read_grey_png(root / "Data" / "markers" / "jinja.png")
seed("find_markers", "morun_centred.bin", frame_with_markers([(morun, 16, 8, 32, 0)]))
seed("find_markers", "both_small_turned.bin",
     frame_with_markers([(morun, 2, 10, 24, 1), (jinja, 36, 12, 24, 3)]))
seed("find_markers", "jinja_at_the_edge.bin", frame_with_markers([(jinja, 40, 20, 28, 2)]))

# morun-calib import: one calibration in each of OpenCV's two forms, and the
# shapes the checks before its reader refuse.
opencv_yaml = ("%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
               "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
               "   data: [ 600., 0., 330.5, 0., 600., 236.25, 0., 0., 1. ]\n"
               "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
               "   data: [ -0.125, 0.08, 0.002, -0.001, 0. ]\n")
seed("calib_import", "camera.yml", opencv_yaml)
seed("calib_import", "camera.xml",
     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_width>640</image_width>\n"
     "<image_height>480</image_height>\n<camera_matrix type_id=\"opencv-matrix\">\n"
     "<rows>3</rows><cols>3</cols><dt>d</dt>\n<data>600. 0. 330.5 0. 600. 236.25 0. 0. 1.</data>"
     "</camera_matrix>\n<distortion_coefficients type_id=\"opencv-matrix\">\n"
     "<rows>4</rows><cols>1</cols><dt>d</dt>\n<data>-0.125 0.08 0.002 -0.001</data>"
     "</distortion_coefficients>\n</opencv_storage>\n")
seed("calib_import", "large_frame.yml",
     opencv_yaml.replace("640", "16384").replace("480", "16384"))
seed("calib_import", "nested_17.yml", "%YAML:1.0\n---\nimage_width: " + "[" * 17 + "]" * 17 + "\n")
seed("calib_import", "binary.yml", "%YAML:1.0\n---\nimage_width: !!binary |\n  AAAAAAAA\n")
