// GPU prefix scan and radix sort against the CPU.
#pragma once

namespace vexa::gs {

class VkContext;
class KernelRegistry;

void checkScan(VkContext& ctx, KernelRegistry& registry);
void checkRadixSort(VkContext& ctx, KernelRegistry& registry);

}  // namespace vexa::gs
