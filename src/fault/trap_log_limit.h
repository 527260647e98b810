// A bound on the log lines that traps from one source may write. Traps are datagrams that anyone
// can send at any rate, and a line per trap lets a sender fill the disk; the counters of
// /metrics still count every trap, only the log is thinned out.
//
// Each source may write kTrapLinesPerWindow lines in a window of kTrapLogWindow that opens with
// its first line; further lines of that window are only counted, and the first line of the
// source after the window says how many were left out. At most kTrapLogSources sources are
// remembered (the source address of a datagram can be forged): a new one beyond them makes the
// limiter forget the source it has remembered longest, with its count.
//
// Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace xelb::fault {

inline constexpr size_t kTrapLinesPerWindow = 10;
inline constexpr std::chrono::seconds kTrapLogWindow{60};
inline constexpr size_t kTrapLogSources = 4096;

class TrapLogLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What to do with one line of a source.
  struct Admission {
    bool log = false;         // write the line
    uint64_t suppressed = 0;  // lines of the source left out in its previous window; say so first
  };

  explicit TrapLogLimiter(Clock now = std::chrono::steady_clock::now);

  // Counts one line of `source` and decides whether it is written.
  Admission Admit(const std::string& source);

 private:
  struct Window {
    std::chrono::steady_clock::time_point opened;
    size_t logged = 0;
    uint64_t suppressed = 0;
  };

  // The window of a source not remembered yet, making room for it.
  Window& remember(const std::string& source, std::chrono::steady_clock::time_point now);

  const Clock now_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;  // guarded by mu_
  std::deque<std::string> order_;                    // guarded by mu_; sources, longest remembered first
};

}  // namespace xelb::fault
