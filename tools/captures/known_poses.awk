# Turns the camera path a scene wrote (pov_cameras.txt: frame, location, look_at, horizontal angle) into a
# COLMAP text model without points: cameras.txt and images.txt go to dir. Frame k is the k-th entry of
# `images`: the database's images as space-separated id:name pairs in name order.
#   awk -v dir=D -v width=W -v height=H -v images="3:a.png 1:b.png" -f known_poses.awk pov_cameras.txt
# POV-Ray is left-handed with y up; the model mirrors z, so that rows right, -up, forward are a rotation.
function norm(v,    l) { l = sqrt(v[1] * v[1] + v[2] * v[2] + v[3] * v[3]); v[1] /= l; v[2] /= l; v[3] /= l }
function cross(a, b, c) { c[1] = a[2] * b[3] - a[3] * b[2]; c[2] = a[3] * b[1] - a[1] * b[3]; c[3] = a[1] * b[2] - a[2] * b[1] }
BEGIN {
    n = split(images, entry, " ")
    for (k = 1; k <= n; ++k) { colon = index(entry[k], ":"); id[k] = substr(entry[k], 1, colon - 1); name[k] = substr(entry[k], colon + 1) }
    pi = atan2(0, -1); sky[1] = 0; sky[2] = 1; sky[3] = 0
}
{
    k = $1 + 1
    if (k < 1 || k > n) { print "known_poses: frame " $1 " has no image" > "/dev/stderr"; exit 1 }
    for (a = 1; a <= 3; ++a) { loc[a] = $(a + 1); d[a] = $(a + 4) - $(a + 1) }
    half = $8 * pi / 360
    norm(d); cross(sky, d, r); norm(r); cross(d, r, u)
    # Rows of the world-to-camera rotation in the mirrored world (z negated).
    R[1, 1] = r[1]; R[1, 2] = r[2]; R[1, 3] = -r[3]
    R[2, 1] = -u[1]; R[2, 2] = -u[2]; R[2, 3] = u[3]
    R[3, 1] = d[1]; R[3, 2] = d[2]; R[3, 3] = -d[3]
    c[1] = loc[1]; c[2] = loc[2]; c[3] = -loc[3]
    for (a = 1; a <= 3; ++a) t[a] = -(R[a, 1] * c[1] + R[a, 2] * c[2] + R[a, 3] * c[3])
    tr = R[1, 1] + R[2, 2] + R[3, 3]
    if (tr > 0) {
        s = 2 * sqrt(tr + 1); qw = s / 4; qx = (R[3, 2] - R[2, 3]) / s; qy = (R[1, 3] - R[3, 1]) / s; qz = (R[2, 1] - R[1, 2]) / s
    } else if (R[1, 1] > R[2, 2] && R[1, 1] > R[3, 3]) {
        s = 2 * sqrt(1 + R[1, 1] - R[2, 2] - R[3, 3]); qw = (R[3, 2] - R[2, 3]) / s; qx = s / 4
        qy = (R[1, 2] + R[2, 1]) / s; qz = (R[1, 3] + R[3, 1]) / s
    } else if (R[2, 2] > R[3, 3]) {
        s = 2 * sqrt(1 + R[2, 2] - R[1, 1] - R[3, 3]); qw = (R[1, 3] - R[3, 1]) / s; qx = (R[1, 2] + R[2, 1]) / s
        qy = s / 4; qz = (R[2, 3] + R[3, 2]) / s
    } else {
        s = 2 * sqrt(1 + R[3, 3] - R[1, 1] - R[2, 2]); qw = (R[2, 1] - R[1, 2]) / s; qx = (R[1, 3] + R[3, 1]) / s
        qy = (R[2, 3] + R[3, 2]) / s; qz = s / 4
    }
    printf "%d %.12f %.12f %.12f %.12f %.12f %.12f %.12f 1 %s\n\n", id[k], qw, qx, qy, qz, t[1], t[2], t[3], name[k] > (dir "/images.txt")
    # The angle spans the width; POV-Ray's default right vector is 1.33 units to the up vector's 1.
    fx = width / 2 / (sin(half) / cos(half))
    fy = height / 2 * 1.33 / (sin(half) / cos(half))
}
END {
    if (NR == 0) { print "known_poses: no cameras" > "/dev/stderr"; exit 1 }
    printf "1 PINHOLE %d %d %.9f %.9f %.1f %.1f\n", width, height, fx, fy, width / 2, height / 2 > (dir "/cameras.txt")
    printf "" > (dir "/points3D.txt")
}
