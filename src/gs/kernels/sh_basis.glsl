// Real spherical-harmonic basis of degrees 0 to 3 for a unit direction.
// Entries at or beyond (degree + 1)^2 are set to 0.
void shBasis(vec3 d, int degree, out float B[16]) {
    float X = d.x, Y = d.y, Z = d.z;
    for (int k = 0; k < 16; ++k) B[k] = 0.0;
    B[0] = 0.282094806;
    if (degree < 1) return;
    B[1] = -0.488602519 * Y;
    B[2] = 0.488602519 * Z;
    B[3] = -0.488602519 * X;
    if (degree < 2) return;
    float xx = X * X, yy = Y * Y, zz = Z * Z;
    B[4] = 1.09254849 * X * Y;
    B[5] = -1.09254849 * Y * Z;
    B[6] = 0.31539157 * (2.0 * zz - xx - yy);
    B[7] = -1.09254849 * X * Z;
    B[8] = 0.546274245 * (xx - yy);
    if (degree < 3) return;
    B[9] = -0.590043604 * Y * (3.0 * xx - yy);
    B[10] = 2.89061141 * X * Y * Z;
    B[11] = -0.457045794 * Y * (4.0 * zz - xx - yy);
    B[12] = 0.373176336 * Z * (2.0 * zz - 3.0 * xx - 3.0 * yy);
    B[13] = -0.457045794 * X * (4.0 * zz - xx - yy);
    B[14] = 1.44530571 * Z * (xx - yy);
    B[15] = -0.590043604 * X * (xx - 3.0 * yy);
}
