#pragma once
// The one form of seam: a table of entry points, each with its working
// default beside it (a struct whose members are initialised, or that
// declares `static Table Defaults()`), held by Seam_table<Table>(). The
// first use of a table registers its reset with the one list below, so
// Reset_seams() puts every table in the program back to its defaults
// whatever library the table lives in and whatever order the libraries
// start in. A library binds a table by assigning it
// whole or one entry through its accessor; nothing else holds the table.
// User-interface thread only, like the tables themselves.

#include <atomic>
#include <concepts>

// Every table used so far back to its defaults, in the order first used.
void Reset_seams();

// Adds a reset to the list Reset_seams runs (once per function).
void Register_seam_reset(void (*reset)());

// A table's defaults: its members' initialisers, or, for a table whose
// defaults are built in its library's source (lambdas over that file's own
// helpers), the `static Table Defaults()` it declares beside its entries.
template <typename Table>
Table Seam_table_defaults() {
    if constexpr (requires { { Table::Defaults() } -> std::same_as<Table>; }) return Table::Defaults();
    else return Table{};
}

template <typename Table>
Table& Seam_table() {
    // A function-local static: built on first use, never before the list.
    static Table& table = [] () -> Table& {
        static Table current = Seam_table_defaults<Table>();
        Register_seam_reset([] { Seam_table<Table>() = Seam_table_defaults<Table>(); });
        return current;
    }();
    return table;
}

// An entry read and written atomically, for a table one of whose entries is
// called from a worker thread while the user-interface thread may bind or
// reset the table.
template <typename Function>
class SeamAtomicEntry {
public:
    SeamAtomicEntry(Function* function = nullptr) : function_(function) {}
    SeamAtomicEntry(const SeamAtomicEntry& other) : function_(other.load()) {}
    SeamAtomicEntry& operator=(const SeamAtomicEntry& other) {
        function_.store(other.load());
        return *this;
    }
    SeamAtomicEntry& operator=(Function* function) {
        function_.store(function);
        return *this;
    }
    Function* load() const { return function_.load(); }

private:
    std::atomic<Function*> function_;
};
