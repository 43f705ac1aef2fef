// Aligned text tables: the layout of the server's tables and of the commands' own, the empty
// table a long list is built in, and the cells that show lists of values.
#pragma once

#include <string>
#include <vector>

#include "pkg/error.h"
#include "pkg/out_err.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::render {

// Header line, one line per row, then each note line. A row with fewer cells than columns is
// padded with empty cells; cells beyond the last column are dropped, as no header names them.
// Names, cells and notes are shown as pkg::PrintableText shows them, and measured so.
Status DisplayTable(const ::cluster::cluster_mgmt_pb::vqctl::v1::Table& table,
                    const std::vector<std::string>& notes, const pkg::OutErr& outErr);
std::string FormatTable(const ::cluster::cluster_mgmt_pb::vqctl::v1::Table& table,
                        const std::vector<std::string>& notes = {});
// The names of the table's columns as the server gave them.
std::vector<std::string> ColumnNames(const ::cluster::cluster_mgmt_pb::vqctl::v1::Table& table);
// An empty table with room for `rows` rows, for a list that may hold thousands of items. It is
// made on an arena left to the process's end, like the list it shows (render/last_answer.h):
// built the usual way, each of its cells would be a call of malloc, and freeing the table after
// printing it a call of free for each.
::cluster::cluster_mgmt_pb::vqctl::v1::Table& NewListTable(int rows);

// List cells: values joined by ",", cut to `length` bytes ending in "..." when longer.
std::string arrayCol(const std::vector<std::string>& vals, int length);
// The number of values; in wide mode "(count) sorted,values" cut like arrayCol.
std::string arrayColWithCount(const std::vector<std::string>& vals, int length, bool wideMode);

}  // namespace vqctl::render
