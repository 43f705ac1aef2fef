# Run after protoc on one generated .pb.cc (-DFILE=...): drops the static object that registers
# the file's descriptors with the generated pool when the process starts. Generated code registers
# a file (and the files it imports) anyway the first time a message of it needs its descriptor, so
# a command pays only for the files it uses; parsing all of them at every start was a large part
# of a short command's time. Nothing here looks a type up by name before one of its messages exists.
file(READ "${FILE}" text)
string(REGEX REPLACE "\n[^\n]*AddDescriptorsRunner dynamic_init_dummy_[^\n]*" "" lazy "${text}")
if(NOT lazy STREQUAL text)
  file(WRITE "${FILE}" "${lazy}")
endif()
