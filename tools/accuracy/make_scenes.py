#!/usr/bin/env python3
"""Writes the accuracy scene files into tools/accuracy/scenes/.

Each frame of a set shows one of our two markers at a random pose, chosen
here and written as a camera key per frame: the marker sits still in the
world and the camera is placed so that the marker has the wanted distance,
tilt (the angle between the marker's normal and the line of sight), in-plane
turn and place in the frame. Marker "morun" is at the world origin, "jinja"
a kilometre away (below a tenth of a pixel when the camera looks at morun);
frames alternate between them. The choices are made with a fixed seed, so
running this again writes the same files.

    python3 tools/accuracy/make_scenes.py
"""
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "scenes")
CALIB = json.load(open(os.path.join(HERE, "..", "..", "Data", "camera_calib.json")))
WIDTH, HEIGHT = CALIB["width"], CALIB["height"]
P = CALIB["projection"]
DIST = CALIB["distortion"]
MARKER_MM = 80.0
FAR = 1.0e6  # mm between the two markers

MARKERS = [
    {"name": "morun", "id": 0, "picture": "../../../Data/markers/morun.png",
     "widthMm": MARKER_MM, "marginMm": 10, "pose": {"translate": [0, 0, 0]}},
    {"name": "jinja", "id": 1, "picture": "../../../Data/markers/jinja.png",
     "widthMm": MARKER_MM, "marginMm": 10, "pose": {"translate": [FAR, 0, 0]}},
]


def sub(a, b): return [a[i] - b[i] for i in range(3)]
def add(a, b): return [a[i] + b[i] for i in range(3)]
def scale(a, s): return [x * s for x in a]
def dot(a, b): return sum(a[i] * b[i] for i in range(3))
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
def unit(a): return scale(a, 1.0 / math.sqrt(dot(a, a)))


def rotate_about(v, axis, angle):
    """v turned by angle (radians) about the unit axis (Rodrigues)."""
    c, s = math.cos(angle), math.sin(angle)
    return add(add(scale(v, c), scale(cross(axis, v), s)), scale(axis, dot(axis, v) * (1 - c)))


def to_observed(u, v):
    """Ideal -> observed pixels, the lens model of our calibration files."""
    p = DIST["factor"] / 1e8
    x = (u - DIST["centreX"]) * DIST["scale"]
    y = (v - DIST["centreY"]) * DIST["scale"]
    d = 1 - p * (x * x + y * y)
    return DIST["centreX"] + x * d, DIST["centreY"] + y * d


def camera_key(frame, centre, distance, tilt, azimuth, roll, pixel):
    """A key placing the camera so that the marker centred at `centre` (world
    mm, facing +z) is `distance` mm away, seen at `tilt` from its normal from
    the side `azimuth`, turned by `roll` in the frame, its centre at the ideal
    pixel `pixel`. Also returns the marker corners' observed pixels."""
    eye = add(centre, scale([math.sin(tilt) * math.cos(azimuth), math.sin(tilt) * math.sin(azimuth),
                             math.cos(tilt)], distance))
    to_marker = unit(sub(centre, eye))
    # The ray of `pixel` in camera coordinates (x right, y down, z forward).
    ry = (pixel[1] - P[1][2]) / P[1][1]
    ray = unit([(pixel[0] - P[0][2]) / P[0][0], ry, 1.0])
    # Camera axes in the world: first any frame whose ray is to_marker, then
    # turned about to_marker by roll.
    helper = [0.0, 0.0, 1.0] if abs(to_marker[2]) < 0.9 else [1.0, 0.0, 0.0]
    a = unit(cross(to_marker, helper))
    b = cross(to_marker, a)
    a, b = rotate_about(a, to_marker, roll), rotate_about(b, to_marker, roll)
    # Solve for camera axes X, Y, Z (world) with ray[0] X + ray[1] Y + ray[2] Z =
    # to_marker: take Z = to_marker turned towards the optical axis.
    # Build the rotation taking camera ray -> to_marker with the roll frame.
    cam_ray_perp = unit(cross(ray, [0.0, 0.0, 1.0])) if abs(ray[2]) < 1.0 - 1e-12 else None
    if cam_ray_perp is None:
        z_axis, x_axis = to_marker, a
    else:
        angle = math.acos(max(-1.0, min(1.0, ray[2])))
        # In camera coordinates the optical axis is the ray turned by -angle
        # about cam_ray_perp; do the same in the world about the matching axis.
        perp_world = add(scale(a, cam_ray_perp[0]), scale(b, cam_ray_perp[1]))
        perp_world = add(perp_world, scale(to_marker, cam_ray_perp[2]))
        z_axis = rotate_about(to_marker, unit(perp_world), -angle)
        x_world_of_cam_x = rotate_about(a, unit(perp_world), -angle)
        x_axis = x_world_of_cam_x
    y_axis = cross(z_axis, x_axis)
    corners = []
    half = MARKER_MM / 2
    for sx, sy in ((-1, 1), (1, 1), (1, -1), (-1, -1)):
        w = sub(add(centre, [sx * half, sy * half, 0.0]), eye)
        c = [dot(w, x_axis), dot(w, y_axis), dot(w, z_axis)]
        if c[2] <= 0:
            return None, None
        u = P[0][0] * c[0] / c[2] + P[0][2]
        v = P[1][1] * c[1] / c[2] + P[1][2]
        corners.append(to_observed(u, v))
    key = {"frame": frame, "eye": [round(x, 6) for x in eye],
           "target": [round(x, 6) for x in add(eye, scale(z_axis, distance))],
           "up": [round(-x, 9) for x in y_axis]}
    return key, corners


def inside(corners, margin):
    return all(margin <= x <= WIDTH - 1 - margin and margin <= y <= HEIGHT - 1 - margin for x, y in corners)


def random_key(rng, frame, distance, tilt):
    centre = [0.0, 0.0, 0.0] if frame % 2 == 0 else [FAR, 0.0, 0.0]
    while True:
        pixel = (rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT))
        key, corners = camera_key(frame, centre, distance, tilt, rng.uniform(0, 2 * math.pi),
                                  rng.uniform(0, 2 * math.pi), pixel)
        if key and inside(corners, 3):
            return key


def scene(keys, frames, render):
    return {"calib": "../../../Data/camera_calib.dat", "frame": {"width": WIDTH, "height": HEIGHT},
            "markers": MARKERS, "camera": {"frames": frames, "keys": keys}, "render": render}


def write(name, data):
    with open(os.path.join(OUT, name), "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def random_set(prefix, seed, levels, frames, pick):
    """One file per (noise, blur) level, `frames` random frames each."""
    rng = random.Random(seed)
    for n, (noise, blur) in enumerate(levels):
        keys = []
        for frame in range(frames):
            distance, tilt = pick(rng)
            keys.append(random_key(rng, frame, distance, math.radians(tilt)))
        write("%s_%d.json" % (prefix, n + 1),
              scene(keys, frames, {"supersample": 4, "clutter": 12, "seed": seed + n,
                                   "noiseSigma": noise, "blurSigmaPx": blur}))


def main():
    os.makedirs(OUT, exist_ok=True)
    focal = P[0][0]
    # Standard: 250-1200 mm, tilt 0-60 degrees, noise up to 3, blur up to 0.8.
    random_set("standard", 11, [(0.5, 0.2), (1.5, 0.4), (2.5, 0.6), (3.0, 0.8)], 100,
               lambda rng: (rng.uniform(250, 1200), rng.uniform(0, 60)))
    # Hard poses: markers 20-60 px wide, tilt 40-75 degrees, noise up to 6, blur up to 1.2.
    random_set("hard", 23, [(1.5, 0.5), (3.0, 0.75), (4.5, 1.0), (6.0, 1.2)], 100,
               lambda rng: (focal * MARKER_MM / rng.uniform(20, 60), rng.uniform(40, 75)))
    # Orbit: 300 frames, the camera circling morun slowly at about 30 px wide.
    keys = []
    distance = focal * MARKER_MM / 30.0
    for frame in range(0, 300, 10):
        key, corners = camera_key(frame, [0.0, 0.0, 0.0], distance, math.radians(45),
                                  math.radians(frame * 0.3), math.radians(20), (300, 250))
        keys.append(key)
    keys.append(camera_key(299, [0.0, 0.0, 0.0], distance, math.radians(45),
                           math.radians(299 * 0.3), math.radians(20), (300, 250))[0])
    write("orbit.json", scene(keys, 300, {"supersample": 4, "clutter": 12, "seed": 5,
                                          "noiseSigma": 2.0, "blurSigmaPx": 0.6}))
    # Still: 100 frames that differ only in their noise, for jitter.
    key, _ = camera_key(0, [0.0, 0.0, 0.0], 600.0, math.radians(30), math.radians(40),
                        math.radians(10), (340, 230))
    write("still.json", scene([key], 100, {"supersample": 4, "clutter": 12, "seed": 7,
                                           "noiseSigma": 2.0, "blurSigmaPx": 0.5}))


if __name__ == "__main__":
    main()
