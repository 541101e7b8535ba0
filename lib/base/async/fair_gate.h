#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace orvel::async {

namespace detail {
struct FairGateState;
struct FairQueueState;
struct FairWaiter;
struct TurnState;
struct FairGateAccess;
}  // namespace detail

class FairGate;

/// One permit of a `FairGate`, held by the task that waited for it. Ending
/// it (dropping it) gives the permit to the next owner in turn. The
/// blocking work the permit admits shares it (`share`, `TurnOnThread`) so
/// that the work can step aside for others and go on after them.
class Turn {
 public:
  Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}
  Turn& operator=(Turn&& other) noexcept;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();

  /// For the blocking work this turn admits; the turn itself stays here.
  std::shared_ptr<detail::TurnState> share() const { return state_; }

 private:
  friend class FairGate;
  friend struct detail::FairGateAccess;
  explicit Turn(std::shared_ptr<detail::TurnState> state) : state_(std::move(state)) {}
  void end();
  std::shared_ptr<detail::TurnState> state_;
};

/// Admission of the blocking work of many owners (the jobs of a session) to
/// a few workers, the owners taken in turn: each owner waits in a queue of
/// its own, served in its order, and a freed permit goes to the queue after
/// the last one served, not to whoever asked first. One owner's many or
/// costly calls thus never keep another's cheap ones waiting behind all of
/// them; and work that runs long gives its worker to those waiting at the
/// points where it calls `yield_turn`. Copies are handles of the same gate.
class FairGate {
 public:
  /// Where one owner's work waits for the gate. Copies share the queue.
  class Queue {
   public:
    /// A turn if a permit is free now and nobody waits.
    std::optional<Turn> try_acquire() const;
    /// Whether the gate is closed.
    bool is_closed() const;

   private:
    friend class FairGate;
    friend struct detail::FairGateAccess;
    Queue(std::shared_ptr<detail::FairGateState> gate, std::shared_ptr<detail::FairQueueState> queue)
        : gate_(std::move(gate)), queue_(std::move(queue)) {}
    std::shared_ptr<detail::FairGateState> gate_;
    std::shared_ptr<detail::FairQueueState> queue_;
  };

  /// `permits` workers; at most `max_parked` pieces of work stand aside at
  /// once (each holds a blocking thread meanwhile), past which running work
  /// keeps its worker.
  FairGate(std::size_t permits, std::size_t max_parked);

  /// A queue of its own for one more owner.
  Queue queue() const;

  /// Refuses every later turn, wakes every waiting task with an error and
  /// lets work standing aside go on. Turns already out stay valid.
  void close() const;
  bool is_closed() const;
  std::size_t available_permits() const;

 private:
  std::shared_ptr<detail::FairGateState> state_;
};

/// While it lives, the calling (blocking) thread does the work that `turn`
/// admitted: `yield_turn` and `set_turn_aside` on this thread act on it.
class TurnOnThread {
 public:
  explicit TurnOnThread(std::shared_ptr<detail::TurnState> turn);
  ~TurnOnThread();
  TurnOnThread(const TurnOnThread&) = delete;
  TurnOnThread& operator=(const TurnOnThread&) = delete;

 private:
  std::shared_ptr<detail::TurnState> outer_;
};

/// A point where the calling thread's work may pause: when other owners
/// wait for the gate its turn came from, its worker goes to the next of
/// them and this work waits until its own queue's turn comes round again,
/// ahead of its owner's later work. A thread whose turn was set aside takes
/// one again here. Does nothing on a thread without a turn, or once the
/// task that holds the turn has let it go.
void yield_turn();

/// Before a wait on other work (room that running work must make): gives
/// the calling thread's worker back now, so that the work waited for can
/// run. The thread takes a turn again at its next `yield_turn`.
void set_turn_aside();

}  // namespace orvel::async
