// VexaGroveCheck: runs the GPU kernels against CPU references and reports.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "gs/kernel_registry.h"
#include "gs/vk_context.h"
#include "selftest/forward_check.h"
#include "selftest/gradient_checks.h"
#include "selftest/report.h"
#include "selftest/scan_sort_checks.h"

using namespace vexa::gs;

namespace {

void runChecks() {
    std::printf("Vulkan devices:\n");
    for (const DeviceInfo& d : VkContext::listDevices()) std::printf("  %s\n", d.describe().c_str());
    VkContext ctx{VkContextOptions{}};
    std::printf("using: %s\n", ctx.info.describe().c_str());
    KernelRegistry registry(ctx);
    std::printf("rasterizer backward variant: %s\n", rasterizeBackwardKernelName(registry).c_str());
    // Creating the pipelines comes before the first check, and a count of zero is itself reported
    // as a failed check.
    const size_t n = registry.precompileAll();
    report(n != 0, (std::to_string(n) + " compute pipelines created").c_str());

    checkScan(ctx, registry);
    checkRadixSort(ctx, registry);

    std::printf("forward render vs CPU reference\n");
    checkForwardRender(ctx, registry, 0);
    checkForwardRender(ctx, registry, 3);

    // The L1 gradients run over two backgrounds: zeros add nothing to a pixel's colour, while
    // three unequal non-zero channels let an error in the background term or in the channel order
    // show.
    const float black[3] = {0, 0, 0};
    const float coloured[3] = {0.2f, 0.5f, 0.8f};
    checkL1Gradients(ctx, registry, black, "black background");
    checkL1Gradients(ctx, registry, coloured, "coloured background");
    checkSsimGradient(ctx, registry);
}

}  // namespace

// The exit code is 0 when failureCount stayed at zero, 1 when a check failed and 2 when an
// exception ended the run. The exception wins: the tally is then not printed, even if earlier
// checks had failed.
int main(int, char**) {
    disableImplicitLayers();
    setCpuDriverThreads();
    try {
        runChecks();
    } catch (const std::exception& e) {
        std::printf("EXCEPTION: %s\n", e.what());
        return 2;
    }
    if (failureCount != 0) {
        std::printf("\n%d check(s) FAILED\n", failureCount);
        return 1;
    }
    std::printf("\nall checks passed\n");
    return 0;
}
