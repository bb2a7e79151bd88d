// Real spherical-harmonics basis, degrees 0 to 3 (16 functions). The kernels
// use the same constants rounded to single precision.
#pragma once

namespace vexa::gs {

inline constexpr double kShC0 = 0.28209479177387814;
inline constexpr double kShC1 = 0.4886025119029199;
inline constexpr double kShC2[5] = {1.0925484305920792, -1.0925484305920792, 0.31539156525252005, -1.0925484305920792,
                                    0.5462742152960396};
inline constexpr double kShC3[7] = {-0.5900435899266435, 2.890611442640554, -0.4570457994644658, 0.3731763325901154,
                                    -0.4570457994644658, 1.445305721320277, -0.5900435899266435};

// The 16 basis values of the unit direction (X, Y, Z), in precision T.
template <class T>
void shBasis(T X, T Y, T Z, T B[16]) {
    const T xx = X * X, yy = Y * Y, zz = Z * Z;
    B[0] = T(kShC0);
    B[1] = -T(kShC1) * Y;
    B[2] = T(kShC1) * Z;
    B[3] = -T(kShC1) * X;
    B[4] = T(kShC2[0]) * X * Y;
    B[5] = T(kShC2[1]) * Y * Z;
    B[6] = T(kShC2[2]) * (2 * zz - xx - yy);
    B[7] = T(kShC2[3]) * X * Z;
    B[8] = T(kShC2[4]) * (xx - yy);
    B[9] = T(kShC3[0]) * Y * (3 * xx - yy);
    B[10] = T(kShC3[1]) * X * Y * Z;
    B[11] = T(kShC3[2]) * Y * (4 * zz - xx - yy);
    B[12] = T(kShC3[3]) * Z * (2 * zz - 3 * xx - 3 * yy);
    B[13] = T(kShC3[4]) * X * (4 * zz - xx - yy);
    B[14] = T(kShC3[5]) * Z * (xx - yy);
    B[15] = T(kShC3[6]) * X * (xx - 3 * yy);
}

}  // namespace vexa::gs
