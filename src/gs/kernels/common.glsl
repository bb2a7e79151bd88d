// Shared helpers of the 256-thread one-dimensional kernels.

// Workgroup index of a one-dimensional dispatch spread over a 2D grid.
uint groupIndex() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

// Global element index of a 256-thread one-dimensional dispatch.
uint globalIndex() { return groupIndex() * 256u + gl_LocalInvocationID.x; }
