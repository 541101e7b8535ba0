#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/plexa-protocol/source/frame.h"
#include "test/support/fake_service.h"
#include "test/support/test_authority.h"
#include "test/support/test_signer.h"

/// The Tamsy host as `tamsy connect` meets it, on 127.0.0.1: the source list
/// over HTTP and the source session over a real WebSocket, with every frame
/// the client sends recorded and checked by the protocol library.
namespace orvel::testing {

/// One message the client sent on the session.
struct ClientMessage {
  std::string text;
  /// The frame, or the reason it is not one.
  Result<plexa::source::SourceFrameV1> frame = Error("not read");
  /// The protocol library's verdict on the frame.
  Status valid;
};

/// How the host answers the client's hello.
enum class HelloAnswer {
  accept,           // an accept publishing `signer()`'s key
  reject,           // a reject with `reject_message`
  heartbeat_first,  // a host heartbeat instead of an answer
  silence,          // nothing at all
  close,            // the host closes the session
  close_keeping_connection,  // a close message, and the connection left open
};

/// How the host meets the upgrade when it does not answer it.
enum class UpgradeStall {
  none,     // it answers
  silence,  // nothing at all
  trickle,  // one byte of an answer every half second, never its end
};

class FakeTamsyHost {
 public:
  FakeTamsyHost();
  ~FakeTamsyHost();
  FakeTamsyHost(const FakeTamsyHost&) = delete;
  FakeTamsyHost& operator=(const FakeTamsyHost&) = delete;

  /// The service behind both routes; point the sandbox's services here.
  FakeService& service() { return service_; }
  const test_support::TestSigner& signer() const { return signer_; }

  /// Scripts GET /v1/tamsy/sources (a list, an error status, a delay); an
  /// empty list until then.
  void set_sources(FakeReply reply);
  /// The session URL on this host.
  std::string session_url() const;
  /// Where the client finds both routes: the service itself, or the TLS
  /// front once `serve_tls` was called.
  std::string base_url() const;

  /// Serves both routes over TLS from now on (on another port): the first
  /// connection, the source list's, meets `certificate`, every later one,
  /// the session's, meets `session_certificate`, so that a session the
  /// client refuses is not mistaken for a listing it refuses.
  void serve_tls(const ServerCertificate& certificate, const ServerCertificate& session_certificate);

  void set_answer(HelloAnswer answer, std::string reject_message = "upgrade orvel to attach sources");
  void set_heartbeat_interval_seconds(std::uint32_t seconds);
  /// Refuses the upgrade with this HTTP status instead of opening a session.
  void refuse_upgrade(int status);
  /// Takes the upgrade request and never answers it whole, until the client
  /// goes.
  void stall_upgrade(UpgradeStall stall);

  /// Plays the host's side of the jobs: called on the session's thread with
  /// each message the client sends after its hello; the frames it returns
  /// are sent at once, in order. Without one, nothing is answered.
  using Responder = std::function<std::vector<plexa::source::SourceFrameV1>(const ClientMessage&)>;
  void set_responder(Responder responder);

  /// The upgrade request of the session, once one came.
  std::optional<RecordedRequest> upgrade_request() const;
  /// Every message the client sent so far, in order.
  std::vector<ClientMessage> client_messages() const;
  /// Waits until `done` holds for the client's messages, at most `limit`.
  bool wait_for(const std::function<bool(const std::vector<ClientMessage>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  /// Whether the client's close frame came, and whether it carried a code.
  struct ClientClose {
    bool seen = false;
    bool had_code = false;
  };
  ClientClose client_close() const;
  bool wait_for_client_close(std::chrono::milliseconds limit = std::chrono::seconds(20));

  /// Sends to the client (after the hello was answered).
  void send(const plexa::source::SourceFrameV1& frame);
  /// Sends any message, even one that is no frame.
  void send_raw(std::string message, bool text = true);
  void ping();
  /// Closes the session from the host's side.
  void close_session();
  /// Drops the session's connection with a TCP reset: no close message, and
  /// whatever either side had under way is lost.
  void reset_session();
  /// Ends the session's connection without a close message, as a host
  /// whose process went away: a FIN, then a reset for whatever comes.
  void drop_session();
  /// Sends a close message once what was sent before has left, reads
  /// nothing more, and ends the connection as `drop_session` does `after`
  /// the close has reached the client, whether or not the client answered.
  void close_then_drop(std::chrono::milliseconds after);
  /// Sends a close message once what was sent before has left, then reads
  /// and drops whatever comes, answers nothing (not even the close) and
  /// leaves the connection open for as long as the fake lives.
  void close_keeping_connection();
  /// Reads no message of the client's after the one under way, and leaves
  /// the connection open: the client's sends fill the socket's buffers,
  /// then wait.
  void stop_reading();

  class Session;
  class TlsFront;

 private:
  void serve_session(int fd, const RecordedRequest& request);
  void stall_upgrade(int fd, UpgradeStall stall);
  std::shared_ptr<Session> session();

  test_support::TestSigner signer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  HelloAnswer answer_ = HelloAnswer::accept;
  std::string reject_message_;
  std::uint32_t heartbeat_interval_seconds_ = 5;
  Responder responder_;
  std::optional<int> refusal_;
  std::optional<RecordedRequest> upgrade_request_;
  std::vector<ClientMessage> messages_;
  ClientClose close_;
  std::shared_ptr<Session> session_;
  bool session_over_ = false;
  UpgradeStall stall_ = UpgradeStall::none;
  std::unique_ptr<TlsFront> tls_;
  // Last, so that it goes first: its threads stop before what they use.
  FakeService service_;
};

}  // namespace orvel::testing
