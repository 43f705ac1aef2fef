# Run after protoc on one generated .pb.cc (-DFILE=...).
#
# 1. Drops the static object that registers the file's descriptors with the generated pool when
# the process starts. Generated code registers a file (and the files it imports) anyway the first
# time a message of it needs its descriptor, so a command pays only for the files it uses; parsing
# all of them at every start was a large part of a short command's time. Nothing here looks a type
# up by name before one of its messages exists.
#
# 2. Gives the two file-level tables that protoc names alike in every file (`schemas` and
# `file_default_instances`) the file's own suffix, so that several generated files compile as one
# unity source. The suffix is the one protoc gives the file's other tables.
file(READ "${FILE}" text)
string(REGEX REPLACE "\n[^\n]*AddDescriptorsRunner dynamic_init_dummy_[^\n]*" "" out "${text}")

string(REGEX MATCH "TableStruct_([A-Za-z0-9_]+)::offsets" _ "${out}")
set(id "${CMAKE_MATCH_1}")
if(NOT id)
  message(FATAL_ERROR "${FILE}: no TableStruct_<file>::offsets; has protoc's output changed?")
endif()
foreach(table schemas file_default_instances)
  string(REGEX REPLACE "([* ])${table}(\\[\\]| = nullptr;)" "\\1${table}_${id}\\2" out "${out}")
endforeach()
string(REPLACE "\n    schemas, file_default_instances, TableStruct_"
               "\n    schemas_${id}, file_default_instances_${id}, TableStruct_" out "${out}")
foreach(table schemas file_default_instances)
  string(REGEX MATCH "[* ]${table}(\\[\\]| = nullptr;)|[ (]${table}," left "${out}")
  if(left)
    message(FATAL_ERROR "${FILE}: '${table}' left without its suffix; has protoc's output changed?")
  endif()
endforeach()

if(NOT out STREQUAL text)
  file(WRITE "${FILE}" "${out}")
endif()
