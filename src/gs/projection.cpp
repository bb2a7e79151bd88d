/*
 * Projects splats to the screen, on the host for single points and splats and on the GPU for a
 * whole model. Renderer::project writes depth keys and splat records, sorts by depth unless an
 * earlier order can be kept, counts the tiles each splat touches and scans the counts. It has to
 * submit and wait before returning, because the number of splat-tile pairs sets the size of the
 * buffers that binning needs next. The host helpers share one camera convention: R is row-major
 * and takes world to camera, with depth on its third row.
 */
#include "gs/projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gs/gaussian_model.h"
#include "gs/quaternion.h"
#include "gs/radix_sorter.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/vk_context.h"

namespace vexa::gs {

ProjectParams makeProjectParams(const Camera& cam, uint32_t count, int32_t shDegree, DepthRange range,
                                float centreCull) {
    ProjectParams p{};
    float* rows[3] = {p.row0, p.row1, p.row2};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) rows[r][c] = cam.R[3 * r + c];
        rows[r][3] = cam.t[r];
    }
    p.intr[0] = cam.fx;
    p.intr[1] = cam.fy;
    p.intr[2] = cam.cx;
    p.intr[3] = cam.cy;
    p.clip[0] = range.nearZ;
    p.clip[1] = range.farZ;
    p.clip[2] = kLowPass;
    p.clip[3] = centreCull;
    cameraCentre(cam, p.centre);
    p.count = count;
    p.width = static_cast<uint32_t>(cam.width);
    p.height = static_cast<uint32_t>(cam.height);
    p.shDegree = static_cast<uint32_t>(std::clamp(shDegree, 0, 3));
    return p;
}

void cameraCentre(const Camera& cam, float centre[3]) {
    // R[j], R[3 + j] and R[6 + j] form column j of R, which is row j of its transpose.
    for (int j = 0; j < 3; ++j) centre[j] = -(cam.R[j] * cam.t[0] + cam.R[3 + j] * cam.t[1] + cam.R[6 + j] * cam.t[2]);
}

bool lookAlike(const Camera& a, const Camera& b) {
    const float cosAngle = a.R[6] * b.R[6] + a.R[7] * b.R[7] + a.R[8] * b.R[8];
    // Rounding can push the cosine of two unit axes just past 1, where acos gives NaN, hence the
    // clamp. A view 1000 wide with fx 500 allows atan(1), 45 degrees.
    return std::acos(std::clamp(cosAngle, -1.0f, 1.0f)) < std::atan(0.5f * static_cast<float>(a.width) / a.fx);
}

bool projectPoint(const Camera& cam, const float p[3], float& u, float& v, float& z) {
    float x[3];
    for (int r = 0; r < 3; ++r)
        x[r] = cam.R[3 * r] * p[0] + cam.R[3 * r + 1] * p[1] + cam.R[3 * r + 2] * p[2] + cam.t[r];
    z = x[2];
    // Written as a negation so that a NaN depth is refused too. On false, z is set but u and v
    // keep the caller's values.
    if (!(z > 0.0f)) return false;
    u = cam.fx * x[0] / z + cam.cx;
    v = cam.fy * x[1] / z + cam.cy;
    return true;
}

bool centredWithin(const Camera& cam, const float* mean, float share) {
    float u = 0, v = 0, z = 0;
    if (!projectPoint(cam, mean, u, v, z)) return false;
    const auto w = static_cast<float>(cam.width), h = static_cast<float>(cam.height);
    // With share 1.2 and a width of 1000, u may run from -100 to 1100.
    return std::abs(u - 0.5f * w) <= 0.5f * share * w && std::abs(v - 0.5f * h) <= 0.5f * share * h;
}

bool reachesView(const HostSplats& splats, size_t i, const Camera& cam) {
    const float* m = &splats.means[3 * i];
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = cam.R[3 * r] * m[0] + cam.R[3 * r + 1] * m[1] + cam.R[3 * r + 2] * m[2] + cam.t[r];
    const double z = p[2];
    if (!(z > kNearPlane)) return false;
    // The limits bound only the point at which the Jacobian is taken; the centre tested at the end
    // stays unclamped. A width of 1000 with fx 500 gives limX 1.3.
    const double limX = 1.3 * 0.5 * cam.width / cam.fx, limY = 1.3 * 0.5 * cam.height / cam.fy;
    const double xc = std::clamp(p[0] / z, -limX, limX), yc = std::clamp(p[1] / z, -limY, limY);
    double J[2][3];
    for (int k = 0; k < 3; ++k) {
        // R is multiplied in, so J maps world offsets straight to pixels.
        J[0][k] = (cam.fx / z) * (cam.R[k] - xc * cam.R[6 + k]);
        J[1][k] = (cam.fy / z) * (cam.R[3 + k] - yc * cam.R[6 + k]);
    }
    double Rq[9];
    unitQuaternionRotation(&splats.quats[4 * i], Rq);
    // T = J · Rq · diag(s): the screen covariance is T Tᵀ.
    double T[2][3];
    for (int r = 0; r < 2; ++r)
        for (int a = 0; a < 3; ++a)
            T[r][a] = (J[r][0] * Rq[a] + J[r][1] * Rq[3 + a] + J[r][2] * Rq[6 + a]) *
                      std::exp(double(splats.scales[3 * i + a]));
    const double a = T[0][0] * T[0][0] + T[0][1] * T[0][1] + T[0][2] * T[0][2] + kLowPass;
    const double b = T[0][0] * T[1][0] + T[0][1] * T[1][1] + T[0][2] * T[1][2];
    const double c = T[1][0] * T[1][0] + T[1][1] * T[1][1] + T[1][2] * T[1][2] + kLowPass;
    const double mid = 0.5 * (a + c);
    // The inner sum is the larger eigenvalue of the covariance, so r3 is three standard deviations
    // along the longest axis. The max absorbs a slightly negative value from rounding.
    const double r3 = 3.0 * std::sqrt(mid + std::sqrt(std::max(mid * mid - (a * c - b * b), 0.0)));
    const double opacity = 1.0 / (1.0 + std::exp(-double(splats.opacity[i])));
    // Solves opacity * exp(-k²/2) = 1/255: opacity 1 gives k of about 3.33. At 1/255 or below, k
    // is 0 and the rx > 0 test rejects the splat.
    const double k = std::sqrt(2.0 * std::log(std::max(255.0 * opacity, 1.0)));
    const double rx = std::min(k * std::sqrt(a), r3), ry = std::min(k * std::sqrt(c), r3);
    const double u = cam.fx * p[0] / z + cam.cx, v = cam.fy * p[1] / z + cam.cy;
    return rx > 0 && ry > 0 && u + rx > 0 && u - rx < cam.width && v + ry > 0 && v - ry < cam.height;
}

uint32_t Renderer::project(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& view,
                           int32_t shDegree, float centreCull) {
    if (splatCapacity < count) throw std::logic_error("Renderer::project beyond reserved gaussians");
    const Camera cam = renderedCamera(view);
    if (count == 0) {
        // Keeps the promise that whatever the caller recorded has run.
        rec.submitAndWait();
        reserveTiles(1);
        pairCount = 0;
        return 0;
    }

    const GpuBuffer* p = model.params;
    rec.stage(GpuStage::ActivateProject);
    const ProjectParams params = makeProjectParams(cam, count, shDegree, depthRange, centreCull);
    // Drawing reads only the depth keys and the records; training also the
    // per-attribute buffers.
    const ProjectionKernels kernels = projectionKernels(vectorLayout, ctx->info.int64);
    rec.dispatch1D(trainable ? kernels.forward : kernels.draw,
                   {p[kMeans], p[kQuats], p[kScales], p[kShDc], p[kShRest], p[kOpacity], uv, conic, depthKeys, rxy,
                    valid, color, depthVals, scales, opacity, splatRecords},
                   params, kernels.invocations(count));
    // The projection writes depthKeys and depthVals: an order kept in the
    // other pair survives it.
    const bool orderKept = keepDepthOrder && sortedCount == count && sortedDepthIds == &depthValsTmp;
    if (!orderKept) {
        rec.stage(GpuStage::DepthSort);
        // The flag tells which pair holds the sorted result; only an order that ended in the Tmp
        // pair can be kept by the next call.
        const bool inTmp = sorter.sort(rec, depthKeys, depthVals, depthKeysTmp, depthValsTmp, count, kDepthKeyBits);
        sortedDepthKeys = inTmp ? &depthKeysTmp : &depthKeys;
        sortedDepthIds = inTmp ? &depthValsTmp : &depthVals;
        sortedCount = count;
    }

    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    // A kept order's keys are an earlier projection's: their tile counts are stale.
    const BinPush bin{count, w, h, kTileSize, tilesAcross(w), tilesAcross(h), orderKept ? 0u : 1u, 0};
    rec.stage(GpuStage::BinScan);
    // The extra entry past the last splat lets the scan leave the total at index count, from where
    // it is copied for the host.
    rec.dispatch1D(KernelId::BinCount, {*sortedDepthIds, splatRecords, counts, *sortedDepthKeys}, bin, count + 1);
    scanner.scan(rec, counts, count + 1);
    rec.copy(counts, total, 4, 4ull * count, 0);
    rec.submitAndWait();

    uint32_t pairs = 0;
    std::memcpy(&pairs, total.mapped, 4);
    reserveTiles(std::max<uint32_t>(pairs, 1));
    reserveRuns(cam, pairs);
    pairCount = pairs;
    return pairs;
}

}  // namespace vexa::gs
