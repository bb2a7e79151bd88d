#!/usr/bin/env bash
# Renders a capture with POV-Ray and solves it with COLMAP: a ring of views around objects on open ground under a
# textured sky (or, for interior.pov, inside a furnished room), where floaters and oversized splats show on held-out views.
#   usage: render.sh OUTDIR SCENE.pov [VIEWS=40] [WIDTH=320] [HEIGHT=240] [POSES=solved|known] [DECLARES]
# Writes OUTDIR/images/viewNN.png and OUTDIR/sparse/0 (PINHOLE, one camera): a dataset that
# `VexaGroveCLI import OUTDIR` trains. Needs povray, colmap and sqlite3 (scripts/install-deps).
# POSES=known keeps the cameras POV-Ray rendered from (the scene writes them to pov_cameras.txt) and
# has COLMAP only triangulate points for them: the same capture without the errors of a solve.
# DECLARES ("Name=value ...") sets the scene's parameters, as ring.pov's "Horizon=0.5 Walls=4".
set -eu
usage="usage: render.sh OUTDIR SCENE.pov [VIEWS] [WIDTH] [HEIGHT] [solved|known] [DECLARES]"
out=${1:?$usage}
scene=$(realpath "${2:?$usage}")
n=${3:-40}; w=${4:-320}; h=${5:-240}; poses=${6:-solved}; declared=${7:-}
case $poses in solved | known) ;; *) echo "$usage" >&2; exit 2 ;; esac
mkdir -p "$out/images" "$out/sparse"
rm -f "$out/pov_cameras.txt"
declares=()
for d in $declared; do declares+=("Declare=$d"); done
(cd "$out" && povray -D "${declares[@]}" +I"$scene" +L"$(dirname "$scene")" +O"images/view.png" +W"$w" +H"$h" +A0.1 +KFI0 +KFF$((n - 1)) +KI0 \
    +KF"$(awk -v n="$n" 'BEGIN { printf "%.6f", (n - 1) / n }')" -GA 2> povray.log)
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/database.db
colmap feature_extractor --database_path "$db" --image_path "$out/images" --ImageReader.single_camera 1 \
    --ImageReader.camera_model PINHOLE --SiftExtraction.use_gpu 0 > "$out/colmap.log" 2>&1
colmap exhaustive_matcher --database_path "$db" --SiftMatching.use_gpu 0 >> "$out/colmap.log" 2>&1
if [ "$poses" = known ]; then
  mkdir -p "$work/known" "$out/sparse/0"
  images=$(sqlite3 "$db" "select image_id || ':' || name from images order by name" | tr '\n' ' ')
  awk -v dir="$work/known" -v width="$w" -v height="$h" -v images="$images" -f "$(dirname "$0")/known_poses.awk" \
      "$out/pov_cameras.txt"
  colmap point_triangulator --database_path "$db" --image_path "$out/images" --input_path "$work/known" \
      --output_path "$out/sparse/0" >> "$out/colmap.log" 2>&1
else
  colmap mapper --database_path "$db" --image_path "$out/images" --output_path "$out/sparse" >> "$out/colmap.log" 2>&1
fi
[ -f "$out/sparse/0/images.bin" ] || { echo "COLMAP did not reconstruct $out (see $out/colmap.log)" >&2; exit 1; }
echo "$out"
