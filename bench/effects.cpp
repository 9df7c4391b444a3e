// Per-frame cost of the picture operations on a 1920x1080 frame.
#include "effects.h"

#include <benchmark/benchmark.h>

namespace {

// Builds a 1920x1080 gradient whose channel values wrap modulo 256, so each operation meets varied
// pixels rather than one flat colour.
TBitmap Frame() {
    TBitmap frame(1920, 1080);
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x)
            frame.SetPixel(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                           static_cast<uint8_t>(x + y));
    return frame;
}

void ColorEffects(benchmark::State& state) {
    TBitmap frame = Frame();
    for (auto _ : state) {
        // The frame is changed in place, so each iteration works on the previous iteration's
        // output.
        ApplyColorEffects(frame, 300, 20, 200);
        // DoNotOptimize keeps the writes to the frame from being optimised away.
        benchmark::DoNotOptimize(frame.Bits());
    }
}
BENCHMARK(ColorEffects)->Unit(benchmark::kMillisecond);

void Exposure(benchmark::State& state) {
    TBitmap frame = Frame();
    for (auto _ : state) {
        ApplyExposure(frame, 40);
        benchmark::DoNotOptimize(frame.Bits());
    }
}
BENCHMARK(Exposure)->Unit(benchmark::kMillisecond);

void BlendFullFrame(benchmark::State& state) {
    TBitmap frame = Frame();
    const TBitmap overlay = Frame();
    for (auto _ : state) {
        // Blends a full-size overlay at the origin with opacity 128, covering every pixel.
        BlendBitmap(frame, overlay, 0, 1, 128, 0);
        benchmark::DoNotOptimize(frame.Bits());
    }
}
BENCHMARK(BlendFullFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
