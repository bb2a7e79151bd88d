// A colour as one 8-bit RGBA word (bytes R, G, B, 255), clamped to [0, 1] and
// rounded half up.
uint packRgba8(vec3 v) {
    uvec3 b = uvec3(clamp(v, 0.0, 1.0) * 255.0 + 0.5);
    return b.x | (b.y << 8) | (b.z << 16) | 0xFF000000u;
}
