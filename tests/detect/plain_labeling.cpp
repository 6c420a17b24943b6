/*
 * Labels 8-connected dark pixels of a four-byte-per-pixel frame in one raster pass, then renumbers
 * the sets and totals area, centroid and box per component. A pixel is dark when its first three
 * bytes sum to at most three times the threshold, and the outer one-pixel ring stays 0. `table`
 * maps each provisional label to its set's root, which is always the smallest label in the set.
 * `stats` gathers per-label totals, which are folded into their components after renumbering.
 */
#include "tests/detect/plain_labeling.h"

#include <algorithm>

namespace detecttest {

namespace {

// Totals of the pixels added under one provisional label, which need not be its root.
struct Stats {
    int32_t count;
    int64_t sumX, sumY;
    int32_t xMin, xMax, yMin, yMax;
};

}  // namespace

bool plainLabel(const uint8_t* frame, int width, int height, int threshold, PlainLabeling* out) {
    const int W = width, H = height;
    std::vector<LabelCell> L(static_cast<size_t>(W) * H);
    std::vector<int32_t> table(kLabelTableSize);
    std::vector<Stats> stats(kLabelTableSize);
    auto cell = [&](int x, int y) -> LabelCell& { return L[static_cast<size_t>(y) * W + x]; };

    // The outer ring stays background.
    for (int x = 0; x < W; ++x) cell(x, 0) = cell(x, H - 1) = 0;
    for (int y = 0; y < H; ++y) cell(0, y) = cell(W - 1, y) = 0;
    int32_t n = 0;
    // Merge: the larger root is replaced everywhere in the table in use.
    auto merge = [&](int32_t p, int32_t q) {
        // a and b are the roots of p and q. The larger root is rewritten to the smaller in all n
        // entries, and the smaller is returned: with table {1,2,3}, merge(3, 1) gives {1,2,1} and
        // returns 1.
        const int32_t a = table[p - 1], b = table[q - 1];
        if (a > b) {
            for (int32_t i = 0; i < n; ++i)
                if (table[i] == a) table[i] = b;
            return b;
        }
        if (a < b) {
            for (int32_t i = 0; i < n; ++i)
                if (table[i] == b) table[i] = a;
        }
        return a;
    };
    // The raster pass and its seven rules.
    for (int y = 1; y <= H - 2; ++y) {
        for (int x = 1; x <= W - 2; ++x) {
            // Rows are packed at W pixels of four bytes each, and the 64-bit product keeps 3 *
            // threshold from overflowing.
            const uint8_t* px = frame + (static_cast<size_t>(y) * W + x) * 4;
            const int sum = px[0] + px[1] + px[2];
            if (!(static_cast<int64_t>(sum) <= 3 * static_cast<int64_t>(threshold))) {
                cell(x, y) = 0;
                continue;
            }
            const int32_t N = cell(x, y - 1), NE = cell(x + 1, y - 1), NW = cell(x - 1, y - 1),
                          Wl = cell(x - 1, y);
            auto add = [&](int32_t label) -> Stats& {
                Stats& s = stats[label - 1];
                ++s.count;
                s.sumX += x;
                s.sumY += y;
                return s;
            };
            // N comes first because it touches NW, NE and W, so any of them is already in its set.
            // NE is two columns from NW and from W, so either pair may be separate sets and must
            // be merged. NW and W touch, so the NW rule alone covers them.
            if (N > 0) {
                cell(x, y) = static_cast<LabelCell>(N);
                add(N).yMax = y;
            } else if (NE > 0 && NW > 0) {
                const int32_t r = merge(NE, NW);
                cell(x, y) = static_cast<LabelCell>(r);
                add(r).yMax = y;
            } else if (NE > 0 && Wl > 0) {
                const int32_t r = merge(NE, Wl);
                cell(x, y) = static_cast<LabelCell>(r);
                add(r);
            } else if (NE > 0) {
                cell(x, y) = static_cast<LabelCell>(NE);
                Stats& s = add(NE);
                if (x < s.xMin) s.xMin = x;
                s.yMax = y;
            } else if (NW > 0) {
                cell(x, y) = static_cast<LabelCell>(NW);
                Stats& s = add(NW);
                if (x > s.xMax) s.xMax = x;
                s.yMax = y;
            } else if (Wl > 0) {
                cell(x, y) = static_cast<LabelCell>(Wl);
                Stats& s = add(Wl);
                if (x > s.xMax) s.xMax = x;
            } else {
                ++n;
                // Returns before the table is written past its end, so out is left untouched.
                if (n > kLabelTableSize) return false;
                cell(x, y) = static_cast<LabelCell>(n);
                table[n - 1] = n;
                stats[n - 1] = Stats{1, x, y, x, x, y, y};
            }
        }
    }
    // Resolution: roots renumbered in label order.
    int32_t c = 1;
    for (int32_t p = 1; p <= n; ++p) {
        // A root's entry holds its own label. Any other entry holds a smaller root that has
        // already been renumbered, so table {1,1,3,3} becomes {1,1,2,2}.
        if (table[p - 1] == p) {
            table[p - 1] = c++;
        } else {
            table[p - 1] = table[table[p - 1] - 1];
        }
    }
    out->componentCount = c - 1;
    out->labelImage = std::move(L);
    out->labelToComponent.assign(table.begin(), table.begin() + n);
    out->area.assign(out->componentCount, 0);
    out->centroid.assign(out->componentCount, {0.0, 0.0});
    out->box.assign(out->componentCount, ComponentBox{W, 0, H, 0});
    // Per component, in label order.
    for (int32_t p = 1; p <= n; ++p) {
        // One component can gather many provisional labels, so their stats are summed into it.
        const int32_t k = table[p - 1] - 1;
        const Stats& s = stats[p - 1];
        out->area[k] += s.count;
        out->centroid[k][0] += static_cast<double>(s.sumX);
        out->centroid[k][1] += static_cast<double>(s.sumY);
        ComponentBox& b = out->box[k];
        b.xMin = std::min(b.xMin, s.xMin);
        b.xMax = std::max(b.xMax, s.xMax);
        b.yMin = std::min(b.yMin, s.yMin);
        b.yMax = std::max(b.yMax, s.yMax);
    }
    // Means.
    for (int32_t k = 0; k < out->componentCount; ++k) {
        // Every component holds at least its root label's first pixel, so area is never 0.
        out->centroid[k][0] /= out->area[k];
        out->centroid[k][1] /= out->area[k];
    }
    return true;
}

}  // namespace detecttest
