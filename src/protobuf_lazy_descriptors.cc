// Linked into the static vqctl binary only: protobuf's own .proto files (descriptor, any,
// timestamp, ...) register their descriptors when they are first needed, as ours do.
//
// Each generated file registers its encoded descriptor with the generated pool from a static
// initialiser, which parses the whole file; for protobuf's own files, descriptor.proto above all,
// that was a measurable part of `vqctl --version` (docs/performance.md). The build drops that
// initialiser from our files (cmake/generated-pb.cmake); protobuf's files come compiled in its
// library, so the link redirects their calls of the initialiser's constructor (-Wl,--wrap) to this
// one, which does nothing. Generated code registers a file, with what it imports, the first time
// one of its messages needs its descriptor, so nothing is lost but the work at start.

extern "C" void vqctlSkipDescriptorRegistration(void* runner, const void* table) __asm__(
    "__wrap__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE");

extern "C" void vqctlSkipDescriptorRegistration(void*, const void*) {}
