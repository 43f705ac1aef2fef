// The interceptors run once per call, above the channel's retries. A call the tool cannot make
// (no token, no identity) is hijacked: it never reaches the wire and ends with the tool's error.
#include "pkg/interceptors.h"

#include <optional>

#include <fmt/format.h>
#include <grpcpp/support/interceptor.h>

#include "pkg/config.h"
#include "pkg/error.h"
#include "pkg/identity_provider.h"
#include "pkg/util.h"

namespace vqctl::pkg {
namespace {

using grpc::experimental::ClientRpcInfo;
using grpc::experimental::InterceptionHookPoints;
using grpc::experimental::InterceptorBatchMethods;

bool isUnary(const ClientRpcInfo* info) {
  return info->type() == ClientRpcInfo::Type::UNARY;
}

// The marker goes into the status's details field, apart from the message, so the text a user
// reads stays unchanged while the status can still be told from one a server sent.
grpc::Status localError(grpc::StatusCode code, const std::string& message) {
  return grpc::Status(code, message, Error::kLocalErrorDetail);
}

// Holds the outcome of one call's identity lookup. The lookup runs in the batch that sends the
// initial metadata; later batches of the same call, such as a stream's reads, only consult
// `failure_`.
class UserAuthInterceptor : public grpc::experimental::Interceptor {
 public:
  UserAuthInterceptor(const ClientSettings& settings, const std::atomic<bool>& userAuthEnabled)
      : settings_(settings), userAuthEnabled_(userAuthEnabled) {}

  void Intercept(InterceptorBatchMethods* methods) override {
    // A cancellation reaches the interceptors on the thread that cancels (a time limit's), while
    // the call's own thread may be in this interceptor: it leaves `failure_` to that thread.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_CANCEL)) {
      methods->Proceed();
      return;
    }
    // Kept in a variable because it decides two things: whether to look up the identity, and
    // whether the call may be hijacked, which gRPC allows only in the batch that sends the initial
    // metadata.
    bool sendsMetadata =
        methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA);
    if (sendsMetadata) {
      // The flag is loaded anew for each call, so a change applies from the next call on. This can
      // block: with the flag set and no token in the environment, the token program runs here.
      auto auth = getUserAuthMetadata(userAuthEnabled_.load(), settings_.TokenProgram);
      if (auth) {
        auto* md = methods->GetSendInitialMetadata();
        // The uid and gid travel as decimal text, such as "1000". With user auth off and no token
        // in the environment, auth-token is still sent, with an empty value.
        md->emplace("auth-uid", auth->Uid);
        md->emplace("auth-gid", auth->Gid);
        md->emplace("auth-token", auth->Token);
      } else {
        failure_ = localError(grpc::StatusCode::UNAUTHENTICATED, auth.error().Message());
      }
    }
    if (!failure_) {
      methods->Proceed();
      return;
    }
    answerHijackedCall(methods);
    if (sendsMetadata) {
      // Hijack runs this interceptor again for the same batch, with the receive hook points now
      // set and the send ones cleared. `failure_` must therefore already be set; that second pass
      // fills in the answers and takes the Proceed branch, as a second Hijack would abort.
      methods->Hijack();
    } else {
      methods->Proceed();
    }
  }

 private:
  // Needs `failure_` to be set, as it is dereferenced unchecked. A batch may hold either receive,
  // both or neither, so each is tested on its own.
  void answerHijackedCall(InterceptorBatchMethods* methods) {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_RECV_MESSAGE)) {
      // gRPC counts a hijacked receive as a delivered message unless it is failed, so without this
      // a reader would be handed an empty message.
      methods->FailHijackedRecvMessage();
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_RECV_STATUS)) {
      *methods->GetRecvStatus() = *failure_;
    }
  }

  const ClientSettings& settings_;
  const std::atomic<bool>& userAuthEnabled_;
  // Empty while the call is healthy; once set it stays for the rest of the call, so every later
  // batch gets the same error.
  std::optional<grpc::Status> failure_;
};

using Act = void (*)(const ClientSettings&, InterceptorBatchMethods*);

// Does `act` when a call reaches `point`, then lets the call go on. Both are part of the type: a
// cancellation passes through on the cancelling thread, which must read nothing of the
// interceptor that the call's own thread wrote.
template <InterceptionHookPoints point, Act act>
class HookPointInterceptor : public grpc::experimental::Interceptor {
 public:
  explicit HookPointInterceptor(const ClientSettings& settings) : settings_(settings) {}

  void Intercept(InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(point))
      act(settings_, methods);
    methods->Proceed();
  }

 private:
  const ClientSettings& settings_;
};

void sendNamespace(const ClientSettings& settings, InterceptorBatchMethods* methods) {
  methods->GetSendInitialMetadata()->emplace("resource-namespace", settings.Namespace);
}

void explainHandshakeFailure(const ClientSettings& settings, InterceptorBatchMethods* methods) {
  grpc::Status* status = methods->GetRecvStatus();
  if (status->ok() || !IsHandshakeFailure(status->error_message()))
    return;
  // The old text is copied out before the status is overwritten. The status code is kept, so only
  // the message and the details change.
  std::string text = Error::FromStatus(*status).Message();
  *status = localError(status->error_code(),
                       fmt::format("Authentication handshake failed. Please check vqctl config {} "
                                   "and contact sysadmins for support.\nDetailed error: {}.",
                                   ReplaceHome(settings.ConfigPath), text));
}

void sendClientVersions(const ClientSettings& settings, InterceptorBatchMethods* methods) {
  auto* md = methods->GetSendInitialMetadata();
  md->emplace("client-build-version", settings.ReleaseVersion);
  md->emplace("client-semantic-version", settings.SemanticVersion);
}

// Makes one interceptor per call; `unaryOnly` leaves streaming calls alone.
template <typename Make>
class InterceptorFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  InterceptorFactory(Make make, bool unaryOnly) : make_(std::move(make)), unaryOnly_(unaryOnly) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(ClientRpcInfo* info) override {
    // gRPC leaves a null interceptor out of the call's chain. Otherwise it takes ownership of the
    // returned object, so `make_` has to return a newly allocated one each time.
    if (unaryOnly_ && !isUnary(info))
      return nullptr;
    return make_();
  }

 private:
  Make make_;
  bool unaryOnly_;
};

template <typename Make>
std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> factoryOf(Make make,
                                                                                 bool unaryOnly) {
  return std::make_unique<InterceptorFactory<Make>>(std::move(make), unaryOnly);
}

}  // namespace

// The text is lowered first, so the markers must be lower case: "CERTIFICATE_VERIFY_FAILED"
// matches the third one. A match anywhere in the message is enough.
bool IsHandshakeFailure(std::string_view message) {
  std::string lower = LowerAscii(message);
  for (std::string_view marker : {"authentication handshake failed", "handshake failed",
                                  "certificate_verify_failed", "is not in peer certificate"}) {
    if (lower.find(marker) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>
NewInterceptorChain(const ClientSettings& settings, const std::atomic<bool>& userAuthEnabled) {
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> chain;
  // The lambdas outlive this function, so they capture copies of these pointers, which lead to the
  // caller's objects and not to anything local.
  const ClientSettings* s = &settings;
  const std::atomic<bool>* auth = &userAuthEnabled;
  // Has to stay first: a call hijacked here never reaches the interceptors after it, so a missing
  // token is not reworded as a handshake failure.
  chain.push_back(factoryOf([s, auth] { return new UserAuthInterceptor(*s, *auth); }, false));
  constexpr auto kSend = InterceptionHookPoints::PRE_SEND_INITIAL_METADATA;
  constexpr auto kStatus = InterceptionHookPoints::POST_RECV_STATUS;
  chain.push_back(
      factoryOf([s] { return new HookPointInterceptor<kSend, sendNamespace>(*s); }, false));
  chain.push_back(factoryOf(
      [s] { return new HookPointInterceptor<kStatus, explainHandshakeFailure>(*s); }, true));
  chain.push_back(
      factoryOf([s] { return new HookPointInterceptor<kSend, sendClientVersions>(*s); }, true));
  return chain;
}

}  // namespace vqctl::pkg
