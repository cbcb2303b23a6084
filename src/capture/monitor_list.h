// The monitors that the `monitor` setting indexes, in one order shared by
// the desktop capture and the labels the page shows: adapter by adapter,
// each adapter's outputs in its own order, counted across adapters. An
// output whose desktop rectangle cannot be read is left out and takes no
// index, so an index always names the same monitor in both places.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace glintora {

// A monitor's desktop rectangle.
struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

template <class Output>
struct ListedMonitor {
    Output output;  // the platform's handle on it
    MonitorRect rect;
};

// `adapter_at(a)` gives adapter a, or nothing past the last one;
// `output_at(adapter, o)` gives that adapter's output o, or nothing past its
// last; `rect_of(output)` gives the output's desktop rectangle, or nothing
// when it cannot be read.
template <class AdapterAt, class OutputAt, class RectOf>
auto list_monitors(AdapterAt adapter_at, OutputAt output_at, RectOf rect_of) {
    using Adapter = typename decltype(adapter_at(std::uint32_t{}))::value_type;
    using Output =
        typename decltype(output_at(std::declval<const Adapter&>(), std::uint32_t{}))::value_type;
    std::vector<ListedMonitor<Output>> monitors;
    for (std::uint32_t a = 0;; ++a) {
        const std::optional<Adapter> adapter = adapter_at(a);
        if (!adapter) {
            break;
        }
        for (std::uint32_t o = 0;; ++o) {
            std::optional<Output> output = output_at(*adapter, o);
            if (!output) {
                break;
            }
            if (const std::optional<MonitorRect> rect = rect_of(*output)) {
                monitors.push_back({std::move(*output), *rect});
            }
        }
    }
    return monitors;
}

// The monitor at `index`, or the first one when `index` is past the end;
// null when there is none.
template <class Monitor>
const Monitor* choose_monitor(const std::vector<Monitor>& monitors, std::uint64_t index) {
    if (monitors.empty()) {
        return nullptr;
    }
    return index < monitors.size() ? &monitors[static_cast<std::size_t>(index)] : &monitors.front();
}

}  // namespace glintora
