// Push block shared by the projection's forward and backward kernels (112 bytes).
layout(push_constant) uniform ProjectPush {
    vec4 row0;     // R[0..2], t[0]
    vec4 row1;     // R[3..5], t[1]
    vec4 row2;     // R[6..8], t[2]
    vec4 intr;     // fx, fy, cx, cy
    vec4 clip;     // near, far, low-pass, maximum radius
    vec4 centre;   // camera centre, unused
    uvec4 dims;    // count, width, height, SH degree
} pc;
