#version 450
// Interface vertices: position in display pixels, texture coordinate, colour.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;

layout(push_constant) uniform Transform {
    vec2 scale;
    vec2 offset;
} transform;

layout(location = 0) out vec4 outColour;
layout(location = 1) out vec2 outUv;

void main() {
    outColour = colour;
    outUv = uv;
    gl_Position = vec4(position * transform.scale + transform.offset, 0.0, 1.0);
}
