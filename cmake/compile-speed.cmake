# What a cold build spends its time on is parsing the same library headers in every file and
# compiling the same templates again in every file. Each configuration parses the heavy headers
# once, into two precompiled headers (the libraries', and the libraries' with the test frameworks),
# which every target of that configuration reuses; the generated protobuf code, the tests and the
# tool's own files compile as unity sources. -DVQCTL_PCH=OFF and -DVQCTL_UNITY=OFF build file by
# file, e.g. to check that each file includes what it uses (docs/design.md, "Building from cold").
#
# The precompiled header is not used in Release: at -O3, g++ 12 inlines std::string code differently with the precompiled header
# and reports false -Wstringop-overflow warnings, which stop that build.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_pch_default OFF)
else()
  set(_pch_default ON)
endif()
option(VQCTL_PCH "Reuse one precompiled header of the heavy library headers per configuration"
       ${_pch_default})
option(VQCTL_UNITY "Compile the generated code, the tests and the tool's files as unity sources" ON)

set(VQCTL_PCH_LIBRARY_HEADERS
    <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <sstream> <string> <string_view> <thread> <vector>
    <absl/time/time.h> <fmt/format.h> <fmt/ranges.h> <google/protobuf/generated_message_reflection.h>
    <google/protobuf/message.h> <google/protobuf/util/json_util.h> <grpcpp/grpcpp.h>
    <grpcpp/generic/async_generic_service.h> <grpcpp/support/client_callback.h>
    <grpcpp/support/server_callback.h> <nlohmann/json.hpp> <spdlog/spdlog.h> <yaml-cpp/yaml.h>)
set(VQCTL_PCH_TEST_HEADERS ${VQCTL_PCH_LIBRARY_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# The owners of the two headers. A precompiled header is used only where the macros the headers
# test are defined alike, so each owner has the usage requirements of the targets that reuse it.
function(vqctl_add_pch_owners)
  if(NOT VQCTL_PCH)
    return()
  endif()
  add_library(vqctl_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cc)
  target_link_libraries(vqctl_pch PRIVATE vqctl_libraries)
  target_precompile_headers(vqctl_pch PRIVATE ${VQCTL_PCH_LIBRARY_HEADERS})
  if(VQCTL_TESTS OR VQCTL_BENCH)
    add_library(vqctl_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cc)
    target_link_libraries(vqctl_test_pch PRIVATE vqctl_libraries)
    target_link_libraries(vqctl_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(vqctl_test_pch PRIVATE ${VQCTL_PCH_TEST_HEADERS})
  endif()
endfunction()

# `kind` is LIBRARY for code that does not include the test frameworks, TEST for code that does.
function(vqctl_reuse_pch target kind)
  if(NOT VQCTL_PCH)
    return()
  endif()
  if(kind STREQUAL "TEST")
    # What the test frameworks define for their users, also for code that includes them without
    # linking them (the test support library, which the devserver links too).
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
    target_precompile_headers(${target} REUSE_FROM vqctl_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM vqctl_pch)
  endif()
endfunction()

# A unity source holds `batch` files: large enough that the headers and the templates they share
# are compiled a few times rather than once per file, small enough that two cores stay busy.
function(vqctl_unity target batch)
  if(VQCTL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# The tool's own files compile in named groups, one unity source each: the groups' files share most
# of their headers and templates, which a file alone compiles again. A group holds only files whose
# file-local names do not clash (a clash is a compile error, so it cannot pass unseen); a file in no
# group compiles alone. Usage: vqctl_unity_groups(<target> GROUP <name> <files>... [GROUP ...]).
function(vqctl_unity_groups target)
  if(NOT VQCTL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(group "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      set(group "")
    elseif(NOT group)
      set(group ${arg})
    else()
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${arg} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${group})
    endif()
  endforeach()
endfunction()
