#!/usr/bin/env bash
# Renders an outdoor capture with POV-Ray and solves it with COLMAP: a ring of views around objects on open
# ground under a textured sky, where floaters and oversized splats show on held-out views.
#   usage: render.sh OUTDIR SCENE.pov [VIEWS=40] [WIDTH=320] [HEIGHT=240]
# Writes OUTDIR/images/viewNN.png and OUTDIR/sparse/0 (PINHOLE, one camera): a dataset that
# `VexaGroveCLI import OUTDIR` trains. Needs povray and colmap (scripts/install-deps).
set -eu
out=${1:?usage: render.sh OUTDIR SCENE.pov [VIEWS] [WIDTH] [HEIGHT]}
scene=$(realpath "${2:?usage: render.sh OUTDIR SCENE.pov [VIEWS] [WIDTH] [HEIGHT]}")
n=${3:-40}; w=${4:-320}; h=${5:-240}
mkdir -p "$out/images" "$out/sparse"
(cd "$out" && povray -D +I"$scene" +O"images/view.png" +W"$w" +H"$h" +A0.1 +KFI0 +KFF$((n - 1)) +KI0 \
    +KF"$(awk -v n="$n" 'BEGIN { printf "%.6f", (n - 1) / n }')" -GA 2> povray.log)
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/database.db
colmap feature_extractor --database_path "$db" --image_path "$out/images" --ImageReader.single_camera 1 \
    --ImageReader.camera_model PINHOLE --SiftExtraction.use_gpu 0 > "$out/colmap.log" 2>&1
colmap exhaustive_matcher --database_path "$db" --SiftMatching.use_gpu 0 >> "$out/colmap.log" 2>&1
colmap mapper --database_path "$db" --image_path "$out/images" --output_path "$out/sparse" >> "$out/colmap.log" 2>&1
[ -f "$out/sparse/0/images.bin" ] || { echo "COLMAP did not reconstruct $out (see $out/colmap.log)" >&2; exit 1; }
echo "$out"
