// Linked into the static vqctl binary only: gRPC's plugin registry cut down to what a client of
// one configured server uses.
//
// gRPC builds its core configuration by calling one registration function per plugin from
// grpc_core::BuildCoreConfiguration. Its own version registers, beside what a client needs, the
// xDS resolvers, filters and policies, RLS, grpclb, ring hash, priority, weighted target, outlier
// detection, fault injection and a fake resolver for gRPC's own tests. vqctl dials one host:port
// and names its load-balancing policy nowhere, so none of those ever run; defining the function
// here keeps the linker from pulling gRPC's version out of the static archive, and with it the
// code of all those plugins, which every start would otherwise map and initialise (docs/design.md,
// "Linking", says how much).
//
// The calls below are gRPC 1.51's registry in its order (order decides where filters stand), minus
// those plugins. The build uses this file only with gRPC 1.51; another version links gRPC's own.
// The functions are declared by their mangled names because gRPC installs no header for them.

#define VQCTL_GRPC_REGISTRATION(name, symbol) extern "C" void name(void* builder) __asm__(symbol)

VQCTL_GRPC_REGISTRATION(
    registerEventEngineChannelArgPreconditioning,
    "_ZN17grpc_event_engine12experimental44RegisterEventEngineChannelArgPreconditioningEPN9grpc_"
    "core17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerHttpConnectHandshaker,
    "_ZN9grpc_core29RegisterHttpConnectHandshakerEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerTcpConnectHandshaker,
    "_ZN9grpc_core28RegisterTCPConnectHandshakerEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerPickFirstLbPolicy,
    "_ZN9grpc_core25RegisterPickFirstLbPolicyEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerRoundRobinLbPolicy,
    "_ZN9grpc_core26RegisterRoundRobinLbPolicyEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    buildClientChannelConfiguration,
    "_ZN9grpc_core31BuildClientChannelConfigurationEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    securityRegisterHandshakerFactories,
    "_ZN9grpc_core35SecurityRegisterHandshakerFactoriesEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerClientAuthorityFilter,
    "_ZN9grpc_core29RegisterClientAuthorityFilterEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerChannelIdleFilters,
    "_ZN9grpc_core26RegisterChannelIdleFiltersEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerHttpFilters,
                        "_ZN9grpc_core19RegisterHttpFiltersEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerDeadlineFilter,
                        "_ZN9grpc_core22RegisterDeadlineFilterEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerMessageSizeFilter,
    "_ZN9grpc_core25RegisterMessageSizeFilterEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerServiceConfigChannelArgFilter,
    "_ZN9grpc_core37RegisterServiceConfigChannelArgFilterEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerResourceQuota,
                        "_ZN9grpc_core21RegisterResourceQuotaEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerAresDnsResolver,
                        "_ZN9grpc_core23RegisterAresDnsResolverEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(
    registerNativeDnsResolver,
    "_ZN9grpc_core25RegisterNativeDnsResolverEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerSockaddrResolver,
                        "_ZN9grpc_core24RegisterSockaddrResolverEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerHttpProxyMapper,
                        "_ZN9grpc_core23RegisterHttpProxyMapperEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerSecurityFilters,
                        "_ZN9grpc_core23RegisterSecurityFiltersEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(registerBuiltins,
                        "_ZN9grpc_core16RegisterBuiltinsEPNS_17CoreConfiguration7BuilderE");
VQCTL_GRPC_REGISTRATION(buildCoreConfiguration,
                        "_ZN9grpc_core22BuildCoreConfigurationEPNS_17CoreConfiguration7BuilderE");

void buildCoreConfiguration(void* builder) {
  registerEventEngineChannelArgPreconditioning(builder);
  registerHttpConnectHandshaker(builder);
  registerTcpConnectHandshaker(builder);
  registerPickFirstLbPolicy(builder);
  registerRoundRobinLbPolicy(builder);
  buildClientChannelConfiguration(builder);
  securityRegisterHandshakerFactories(builder);
  registerClientAuthorityFilter(builder);
  registerChannelIdleFilters(builder);
  registerHttpFilters(builder);
  registerDeadlineFilter(builder);
  registerMessageSizeFilter(builder);
  registerServiceConfigChannelArgFilter(builder);
  registerResourceQuota(builder);
  registerAresDnsResolver(builder);
  registerNativeDnsResolver(builder);
  registerSockaddrResolver(builder);
  registerHttpProxyMapper(builder);
  registerSecurityFilters(builder);
  registerBuiltins(builder);
}
