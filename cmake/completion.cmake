# Shell completion for bash, zsh and fish, written at build time from the same command tree as the
# manual pages (tools/completion), installed where each shell looks for a package's completion,
# and checked by driving the real shells (tests/completion).
add_library(vqctl_completion STATIC
            ${CMAKE_SOURCE_DIR}/tools/completion/completion.cc
            ${CMAKE_SOURCE_DIR}/tools/completion/bash.cc
            ${CMAKE_SOURCE_DIR}/tools/completion/zsh.cc
            ${CMAKE_SOURCE_DIR}/tools/completion/fish.cc)
target_link_libraries(vqctl_completion PUBLIC vqctl_manpages)
vqctl_reuse_pch(vqctl_completion LIBRARY)
add_executable(vqctl-completion ${CMAKE_SOURCE_DIR}/tools/completion/main.cc)
target_link_libraries(vqctl-completion PRIVATE vqctl_completion)

# The layout below the directory is that below /usr/share.
set(VQCTL_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/completion.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VQCTL_COMPLETION_DIR}
  COMMAND vqctl-completion ${VQCTL_COMPLETION_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/completion.stamp
  DEPENDS vqctl-completion
  COMMENT "Shell completion of the command tree"
  VERBATIM)
add_custom_target(completion_files ALL DEPENDS ${CMAKE_BINARY_DIR}/completion.stamp)
install(DIRECTORY ${VQCTL_COMPLETION_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR})

# The scripts driven through bash with bash-completion, zsh and fish. zsh and fish are installed
# for these tests only, by a test that runs before them (a no-op once they are there), so that
# `make test` has them and `make build` or `make demo` does not install them.
if(VQCTL_TESTS)
  enable_testing()
  include(GoogleTest)
  add_executable(completion_tests ${CMAKE_SOURCE_DIR}/tests/completion/completion_test.cc)
  target_link_libraries(completion_tests PRIVATE vqctl_completion vqctl_test_support GTest::gtest
                        GTest::gmock GTest::gtest_main)
  target_compile_definitions(completion_tests PRIVATE
                             VQCTL_COMPLETION_DIR="${VQCTL_COMPLETION_DIR}"
                             VQCTL_BINARY_DIR="$<TARGET_FILE_DIR:vqctl>")
  add_dependencies(completion_tests vqctl completion_files)
  vqctl_reuse_pch(completion_tests TEST)
  add_test(NAME completion_shells
           COMMAND env VQCTL_SHELL_DEPS=1 ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh)
  set_tests_properties(completion_shells PROPERTIES LABELS completion
                                                    FIXTURES_SETUP completion_shells)
  gtest_discover_tests(completion_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS completion FIXTURES_REQUIRED completion_shells
                                  TIMEOUT 300)
  # The package test reads the installed scripts with each shell; it is added after this file.
  cmake_language(DEFER CALL set_property TEST package APPEND PROPERTY FIXTURES_REQUIRED
                 completion_shells)
endif()
