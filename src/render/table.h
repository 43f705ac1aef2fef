// Aligned text tables: the layout of the server's tables and of the commands' own, the tables of
// long lists, and the cells that show lists of values.
#pragma once

#include <functional>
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
// Fills the columns and rows of a table.
using TableFill = std::function<void(::cluster::cluster_mgmt_pb::vqctl::v1::Table&)>;
// DisplayTable of the table `fill` makes for a list that may hold thousands of items, with the
// notes that `fill` has gathered by then. The renderer makes the table where it costs least: on
// an arena left to the process's end, like the list it shows (render/last_answer.h), so that
// neither its cells nor their freeing cost a call of malloc or free each.
Status DisplayListTable(int rows, const TableFill& fill, const std::vector<std::string>& notes,
                        const pkg::OutErr& outErr);

// List cells: values joined by ",", cut to `length` bytes ending in "..." when longer.
std::string arrayCol(const std::vector<std::string>& vals, int length);
// The number of values; in wide mode "(count) sorted,values" cut like arrayCol.
std::string arrayColWithCount(const std::vector<std::string>& vals, int length, bool wideMode);

}  // namespace vqctl::render
