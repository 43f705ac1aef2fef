// One lazily opened connection per invocation; every client request first asks the server
// whether user authentication is on.
#include "pkg/factory.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pkg/fs.h"
#include "pkg/interceptors.h"
#include "pkg/util.h"

namespace vqctl::pkg {
namespace {

// Builds the channel to the cluster server and hands out typed clients that share it. Each New
// method first runs loadServerConfig, which asks the server for its settings and records the
// answer in isUserAuthEnabled_, then puts a new stub on the channel from getConn. getConn creates
// that channel on first use from the address, certificate and authority, and keeps it in conn_ for
// later calls. FormatGrpcError stands apart from this path and only rewrites the text of a failed
// call.
constexpr int kMaxReceiveMessageSize = 10 * 1024 * 1024;
constexpr int kReceiveWindowBytes = 4 << 20;

// Job resources of the cluster are registered under this API group; internal names such as
// "rzjobs.jobs.<group>" appear in the server's messages.
constexpr const char* kJobApiGroup = "tervanix.com";

const std::map<std::string, std::string>& internalTypeToExternal() {
  static const std::map<std::string, std::string> table = {
      {"namespacereservations", "Session"},
      {"resourcelocks", "Lock"},
      {"sysetms", "System"},
      {"rzjobs", "Rzjob"},
  };
  return table;
}

// Doubled braces are fmt escapes for single ones in the JSON. The four attempts include the first,
// so a call is retried at most three times; with "3s" the backoff bounds are 3 s, 6 s and then 10
// s, because 12 s exceeds the maximum. The policy covers just the two services named, so
// ClusterManagement calls get no retry policy from here.
std::string defaultServiceConfig(const std::string& initialBackoff) {
  return fmt::format(R"({{
  "methodConfig": [{{
    "name": [
      {{"service": "cluster.cluster_mgmt_pb.vqctl.VqCtlV1"}},
      {{"service": "cluster.cluster_mgmt_pb.vqadm.VqAdmV1"}}
    ],
    "retryPolicy": {{
      "maxAttempts": 4,
      "initialBackoff": "{}",
      "maxBackoff": "10s",
      "backoffMultiplier": 2,
      "retryableStatusCodes": ["UNAVAILABLE", "UNKNOWN", "RESOURCE_EXHAUSTED"]
    }}
  }}]
}})",
                     initialBackoff);
}

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The port of a server address that ends in a colon and digits; empty for any other address.
std::string_view portDigits(std::string_view server) {
  size_t digits = 0;
  while (digits < server.size() && isDigit(server[server.size() - 1 - digits]))
    ++digits;
  bool hasPort = digits > 0 && digits < server.size() && server[server.size() - 1 - digits] == ':';
  return hasPort ? server.substr(server.size() - digits) : std::string_view();
}

// A server address without a port of its own gets 443.
std::string dialTarget(const std::string& server) {
  return portDigits(server).empty() ? fmt::format("{}:443", server) : server;
}

// gRPC aborts the process when a call's headers hold a value that is not printable ASCII. The
// texts of the invocation are checked here, before there is a connection to send anything on;
// the token, which may change from call to call, is checked where it is taken.
Status checkCallTexts(const ClientSettings& settings) {
  const std::pair<std::string_view, const std::string&> texts[] = {
      {"namespace", settings.Namespace},
      {"client build version", settings.ReleaseVersion},
      {"client semantic version", settings.SemanticVersion},
  };
  for (const auto& [what, text] : texts) {
    if (!IsCallMetadataText(text)) {
      return Failf("{} {} holds a character other than printable ASCII, which a call cannot carry",
                   what, Quote(text));
    }
  }
  return {};
}

// Go-style names of the build's operating system and processor.
std::string platform() {
  std::string arch = "unknown";
#if defined(__x86_64__)
  arch = "amd64";
#elif defined(__aarch64__)
  arch = "arm64";
#endif
  return fmt::format("linux/{}", arch);
}

// Reads PEM certificates until none can be read and succeeds if at least one was found. Empty text
// gives false, which is how a present-but-empty certificate entry comes to be refused.
bool hasParsableCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio)
    return false;
  bool found = false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    found = true;
  }
  BIO_free(bio);
  return found;
}

template <typename... Args>
void logAt(const ClientSettings& ctx, spdlog::level::level_enum level,
           fmt::format_string<Args...> format, Args&&... args) {
  // The logger is optional, so a null one drops the message.
  if (ctx.Logger)
    ctx.Logger->log(level, format, std::forward<Args>(args)...);
}

}  // namespace

Status CheckServerAddress(std::string_view server) {
  std::string_view outsideBrackets = server;
  if (server.starts_with('[')) {
    if (size_t close = server.find(']'); close != std::string_view::npos)
      outsideBrackets.remove_prefix(close + 1);
  }
  if (std::ranges::count(outsideBrackets, ':') > 1)
    return Fail("an IPv6 address must be written in brackets, as in [::1]:443");
  std::string_view port = portDigits(server);
  if (port.empty())
    return {};
  port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
  unsigned value = 0;
  if (port.size() <= 5)
    std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.size() > 5 || value < 1 || value > 65535)
    return Fail("the port must be a number from 1 to 65535");
  return {};
}

ClientFactoryImpl::ClientFactoryImpl(Cluster cluster, NamespaceCertAuthority nsCertAuth,
                                     ClientSettings settings)
    : cluster_(std::move(cluster)),
      nsCertAuth_(std::move(nsCertAuth)),
      settings_(std::move(settings)) {}

std::shared_ptr<ClientFactoryImpl> NewClientFactory(Cluster cluster,
                                                    NamespaceCertAuthority nsCertAuth,
                                                    ClientSettings settings) {
  return std::make_shared<ClientFactoryImpl>(std::move(cluster), std::move(nsCertAuth),
                                             std::move(settings));
}

// The first label of the base must be exactly "cluster-server"; a base without a dot is compared
// whole. With namespace "team", "cluster-server.example" becomes "team.cluster-server.example".
Result<std::string> buildNsAwareAuthority(const std::string& base, const std::string& ns) {
  if (base.substr(0, base.find('.')) != "cluster-server") {
    return Failf("unable to parse authority {} in vqctl config", base);
  }
  return fmt::format("{}.{}", ns, base);
}

Result<std::shared_ptr<grpc::Channel>> ClientFactoryImpl::getConn() {
  std::lock_guard lock(mu_);
  if (conn_) {
    logAt(settings_, spdlog::level::debug, "Reusing the existing connection.");
    return conn_;
  }
  logAt(settings_, spdlog::level::debug, "Establishing a new connection...");
  if (auto st = checkCallTexts(settings_); !st)
    return std::unexpected(st.error());
  if (auto st = CheckServerAddress(cluster_.Server); !st) {
    return Failf("unable to parse server address {} in vqctl config: {}", cluster_.Server,
                 st.error().Message());
  }
  std::string target = dialTarget(cluster_.Server);
  logAt(settings_, spdlog::level::info, "Server: {}", target);

  std::optional<std::string> caData = nsCertAuth_.CertificateAuthorityData;
  if (!caData && !nsCertAuth_.CertificateAuthority.empty()) {
    auto file = ReadWholeFile(nsCertAuth_.CertificateAuthority);
    if (!file)
      return std::unexpected(file.error());
    caData = std::move(*file);
  }
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  if (caData) {
    if (!hasParsableCertificate(*caData)) {
      return Failf("failed to parse cert from certificateAuthorityData for namespace {}",
                   nsCertAuth_.Name);
    }
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = *caData;
    creds = grpc::SslCredentials(ssl);
  }

  grpc::ChannelArguments args;
  std::string authority;
  if (!cluster_.Authority.empty()) {
    auto built = buildNsAwareAuthority(cluster_.Authority, nsCertAuth_.Name);
    if (!built)
      return std::unexpected(built.error());
    authority = *built;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, authority);
  }
  logAt(settings_, spdlog::level::info, "Ingress namespace: {}, resource namespace: {}",
        nsCertAuth_.Name, settings_.Namespace);
  logAt(settings_, spdlog::level::info, "Authority: {}, certificate:\n{}", authority,
        caData.value_or(""));

  args.SetUserAgentPrefix(fmt::format("{} (vqctl:{})", settings_.ReleaseVersion, platform()));
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 1);
  args.SetServiceConfigJSON(defaultServiceConfig(settings_.RetryInitialBackoff));
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  // A fixed receive window: grown by its bandwidth probe, it lets a fast server put tens of
  // megabytes of a long answer into this process's memory while the client is still rendering
  // the first messages. docs/performance.md tells how its size was chosen.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kReceiveWindowBytes);
  // The server may send DATA frames as large as the window. At HTTP/2's default of 16 KiB, a
  // 4 MiB page of a log download came as 256 frames, each handled on its own at both ends.
  args.SetInt(GRPC_ARG_HTTP2_MAX_FRAME_SIZE, kReceiveWindowBytes);

  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      target, creds, args, NewInterceptorChain(settings_, isUserAuthEnabled_));
  if (!channel)
    return Fail("failed to create the connection");
  logAt(settings_, spdlog::level::debug,
        "Established a new connection: {{target: {}, authority: {}}}", target,
        authority.empty() ? target : authority);
  conn_ = channel;
  return conn_;
}

Status ClientFactoryImpl::loadServerConfig() {
  isUserAuthEnabled_ = false;
  auto conn = getConn();
  if (!conn)
    return std::unexpected(conn.error());
  auto stub = pb::vqctl::VqCtlV1::NewStub(*conn);
  grpc::ClientContext context;
  pb::vqctl::GetServerConfigRequest request;
  pb::vqctl::GetServerConfigResponse response;
  grpc::Status status = stub->GetServerConfig(&context, request, &response);
  if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
    logAt(settings_, spdlog::level::warn,
          "GetServerConfig not implemented at the server side. Default to disable user auth "
          "checks.");
    return {};
  }
  if (!status.ok())
    return std::unexpected(Error::FromStatus(status));
  isUserAuthEnabled_ = response.is_user_auth_enabled();
  return {};
}

template <typename Service>
Result<std::shared_ptr<typename Service::StubInterface>> ClientFactoryImpl::newClient() {
  if (auto st = loadServerConfig(); !st)
    return std::unexpected(st.error());
  auto conn = getConn();
  if (!conn)
    return std::unexpected(conn.error());
  return std::shared_ptr<typename Service::StubInterface>(Service::NewStub(*conn));
}

Result<VqCtlV1Client> ClientFactoryImpl::NewVqCtlV1() {
  return newClient<pb::vqctl::VqCtlV1>();
}

Result<VqAdmV1Client> ClientFactoryImpl::NewVqAdmV1() {
  return newClient<pb::vqadm::VqAdmV1>();
}

Result<ClusterV1Client> ClientFactoryImpl::NewClusterV1() {
  return newClient<pb::ClusterManagement>();
}

// gRPC channels close when their last reference goes; dropping ours ends the connection once
// the clients handed out are gone too.
Status ClientFactoryImpl::Close() {
  // Closing before any connection was opened, or closing twice, succeeds without effect.
  if (!conn_)
    return {};
  conn_.reset();
  logAt(settings_, spdlog::level::debug, "Closing connection.");
  return {};
}

Error FormatGrpcError(const Error& err) {
  if (!err.HasStatus() || err.Status()->error_message().empty())
    return err;
  // Internal resource names look like "<lower-case letters>.jobs.<API group>".
  const std::string& message = err.Status()->error_message();
  const std::string suffix = std::string(".jobs.") + kJobApiGroup;
  std::string replaced;
  size_t copied = 0;
  for (size_t at = message.find(suffix); at != std::string::npos;
       at = message.find(suffix, at + suffix.size())) {
    size_t start = at;
    while (start > copied && isLower(message[start - 1]))
      --start;
    if (start == at)
      continue;
    replaced.append(message, copied, start - copied);
    auto found = internalTypeToExternal().find(message.substr(start, at - start));
    if (found != internalTypeToExternal().end())
      replaced += found->second;
    copied = at + suffix.size();
  }
  replaced.append(message, copied);
  size_t firstNonBlank = replaced.find_first_not_of(' ');
  std::string shown = firstNonBlank == std::string::npos ? "" : replaced.substr(firstNonBlank);
  // Escaped after the names are replaced: an escape's letters would join the name before it.
  return Error(Error::IsLocal(*err.Status()) ? std::move(shown) : PrintableText(shown));
}

}  // namespace vqctl::pkg
