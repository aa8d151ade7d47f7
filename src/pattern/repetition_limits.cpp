/*
 * Keeps a running cost and demand for the pattern and for each open group. An atom or closed group
 * becomes the last item through last_is; a repeat then rescales that item and charges its frame
 * the difference.
 */
#include "pattern/repetition_limits.hpp"

#include <algorithm>

namespace quarnel {
namespace {

// Costs saturate here, far above any accepted program.
constexpr std::int64_t kCostCeiling = std::int64_t{1} << 50;

std::int64_t cost_sum(std::int64_t a, std::int64_t b) { return std::min(a + b, kCostCeiling); }
std::int64_t cost_times(std::int64_t a, std::int64_t b) {
  // Compared by division first, so the product cannot overflow.
  return b != 0 && a > kCostCeiling / b ? kCostCeiling : a * b;
}

}  // namespace

void RepetitionLimits::close_group() {
  Measure group = groups_.back();
  groups_.pop_back();
  group.cost = std::max<std::int64_t>(group.cost, 1);
  last_is(group, Measure{});
}

RepetitionLimits::Repeat RepetitionLimits::repeat(const Count& count) {
  if (count.max >= 0 && count.min > count.max) return {};
  const int copies = count.max < 0 ? count.min : count.max;  // what RE2 multiplies by
  const Measure before = last_;
  // Demand stays between 1 and the cap, so the quotient is at least 1. With a cap of 1000,
  // (a{100}){20} has demand 100 before {20}; 20 exceeds 10, so it is split into counts of at most
  // 10.
  if (copies <= kRe2RepeatCap / before.demand) {
    last_is({cost_times(before.cost, std::max(copies, 1)), before.demand * std::max(copies, 1),
             before.split},
            before);
    return {};
  }
  const auto most = static_cast<int>(kRe2RepeatCap / before.demand);
  const Measure after{cost_times(before.cost, copies + (count.max < 0)), before.demand * most,
                      true};
  if (after.cost > max_instructions_) return {.too_large = true};
  last_is(after, before);
  return {.split_into = most};
}

void RepetitionLimits::last_is(const Measure& now, const Measure& was) {
  Measure& f = frame();
  // For a{3}, the atom adds 1 and the count only 2 more.
  f.cost = cost_sum(f.cost, now.cost - was.cost);
  f.demand = std::max(f.demand, now.demand);
  f.split = f.split || now.split;
  last_ = now;
}

}  // namespace quarnel
