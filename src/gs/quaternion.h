// Rotation matrices of quaternions stored w first (w, x, y, z).
#pragma once

#include <cmath>

namespace vexa::gs {

// Row-major rotation of the quaternion as given (no normalising).
template <class T>
void quaternionRotation(T w, T x, T y, T z, T R[9]) {
    R[0] = 1 - 2 * (y * y + z * z);
    R[1] = 2 * (x * y - w * z);
    R[2] = 2 * (x * z + w * y);
    R[3] = 2 * (x * y + w * z);
    R[4] = 1 - 2 * (x * x + z * z);
    R[5] = 2 * (y * z - w * x);
    R[6] = 2 * (x * z - w * y);
    R[7] = 2 * (y * z + w * x);
    R[8] = 1 - 2 * (x * x + y * y);
}

// Row-major rotation of the quaternion scaled to unit length; a zero
// quaternion is used as it is (giving the identity).
template <class T, class Q>
void unitQuaternionRotation(const Q q[4], T R[9]) {
    T w = T(q[0]), x = T(q[1]), y = T(q[2]), z = T(q[3]);
    const T len = std::sqrt(w * w + x * x + y * y + z * z);
    if (len > 0) w /= len, x /= len, y /= len, z /= len;
    quaternionRotation(w, x, y, z, R);
}

}  // namespace vexa::gs
