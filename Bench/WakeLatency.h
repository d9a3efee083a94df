// Wake-up latency, measured the same way by every benchmark that times a hand-over between two
// threads, and the percentiles each of them reports.
//
// Every wake is measured in two modes. Blocking: the signaller waits for the answer right after
// signalling (a ping-pong over two channels; the time is one round trip). Running: the signaller
// keeps the processor, spinning until the woken thread reports in; the time is from the signal to
// the woken thread running. On a machine where the woken thread lands on the signaller's core, a
// design that yields before blocking looks fast in the first mode and costs a time slice in the
// second. The p50/p90/p99 counters are over every single sample of the run (up to 65536).
#pragma once

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::bench {

// Nanoseconds on the monotonic clock (the clock of the OS layer's performance counter).
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sorts the samples and sets the counters p50_<unit>, p90_<unit> and p99_<unit> to the samples
// of those ranks. Does nothing without samples.
template <class T>
void ReportPercentiles(benchmark::State& state, std::vector<T>& samples, std::string_view unit = "ns") {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return static_cast<double>(samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]);
  };
  std::string suffix = "_";  // appended, not "_" + ...: g++ 12 misreports that as overlapping copies
  suffix += unit;
  state.counters["p50" + suffix] = at(0.50);
  state.counters["p90" + suffix] = at(0.90);
  state.counters["p99" + suffix] = at(0.99);
}

// The peer of every wake: a raw private futex word.
struct RawFutexChannel {
  std::atomic<std::uint32_t> Word{0};
  void Signal() {
    Word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void Wait() {
    while (Word.exchange(0, std::memory_order_acquire) == 0)
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
};

// A channel is default-constructible; Signal() from one thread releases one Wait() in another. A
// channel that must know its waiting thread has Prepare(), called on that thread before the
// first Signal().
template <class Channel>
void PrepareOnWaiter(Channel& channel) {
  if constexpr (requires { channel.Prepare(); }) channel.Prepare();
}

// Blocking mode: a ping-pong between this thread and a partner, over two channels of one kind.
template <class Channel>
void WakeBlocking(benchmark::State& state) {
  Channel there, back;
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread partner([&] {
    PrepareOnWaiter(there);
    ready = true;
    for (;;) {
      there.Wait();
      if (stop.load()) return;
      back.Signal();
    }
  });
  PrepareOnWaiter(back);
  while (!ready.load()) std::this_thread::yield();
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const std::int64_t t0 = NowNs();
    there.Signal();
    back.Wait();
    const std::int64_t dt = NowNs() - t0;
    state.SetIterationTime(static_cast<double>(dt) * 1e-9);
    if (samples.size() < samples.capacity()) samples.push_back(dt);
  }
  stop = true;
  there.Signal();
  partner.join();
  ReportPercentiles(state, samples);
}

// Running mode: signal, then keep spinning until the partner reports the time it woke.
template <class Channel>
void WakeRunning(benchmark::State& state) {
  Channel ch;
  std::atomic<std::int64_t> wokeAt{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread partner([&] {
    PrepareOnWaiter(ch);
    ready = true;
    for (;;) {
      ch.Wait();
      if (stop.load()) return;
      wokeAt.store(NowNs(), std::memory_order_release);
    }
  });
  while (!ready.load()) std::this_thread::yield();
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    // Give the partner time to go back to sleep, without blocking this thread.
    const std::int64_t idle = NowNs() + 50000;
    while (NowNs() < idle) {
    }
    wokeAt.store(0, std::memory_order_relaxed);
    const std::int64_t t0 = NowNs();
    ch.Signal();
    std::int64_t t1;
    while ((t1 = wokeAt.load(std::memory_order_acquire)) == 0) {
    }
    const std::int64_t dt = t1 - t0;
    state.SetIterationTime(static_cast<double>(dt) * 1e-9);
    if (samples.size() < samples.capacity()) samples.push_back(dt);
  }
  stop = true;
  ch.Signal();
  partner.join();
  ReportPercentiles(state, samples);
}

}  // namespace qx::bench
