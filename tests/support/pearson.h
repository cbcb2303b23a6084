// Pearson correlation of two sample runs: how alike two decodings of one
// sound are, whatever their levels.
#pragma once

#include <cmath>
#include <cstddef>

namespace glintora::test {

// Over a[0, n) and b[0, n); 0 when either run is constant.
inline double pearson(const float* a, const float* b, std::size_t n) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i];
        const double y = b[i];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double count = static_cast<double>(n);
    const double covariance = sab - sa * sb / count;
    const double variances = (saa - sa * sa / count) * (sbb - sb * sb / count);
    return variances > 0 ? covariance / std::sqrt(variances) : 0.0;
}

}  // namespace glintora::test
