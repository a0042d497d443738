#!/usr/bin/env python3
"""Tests of the seam check (check_seams.py).

Usage: check_seams_test.py <src folder> <allow-list file>

The real tree must pass with its allow-list. In a small tree of its own
(the seam table header and one planted file), each bad shape must fail,
naming the function or variable: a function pointer, a std::function (by
alias), a hook table and an interface pointer stored by a setter into
lasting state (a namespace-scope variable, a function-local static behind
an accessor, a module's record reached by reference, an atomic); a hook or
port table held at namespace scope, in a function-local static or as an
array; a table known by its shape (a struct of entries only) whatever its
name; a setter excused by another file's accessor of the same name. The one
form must pass: a table held by Seam_table and bound through its accessor, a member function keeping a callback of its own object, a
callback kept in one request's record, structs with data or member
functions beside their callbacks. An allow-list entry that matches no
setter fails too.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_seams.py")
REAL_SRC = ALLOW_LIST = None

SEAM_TABLE = """#pragma once
void Reset_seams();
void Register_seam_reset(void (*reset)());
template <typename Table>
Table& Seam_table() {
    static Table& table = []() -> Table& {
        static Table current{};
        Register_seam_reset([] { Seam_table<Table>() = Table{}; });
        return current;
    }();
    return table;
}
"""

HOOKS_HEADER = """#pragma once
#include <functional>
struct FooHooks {
    void (*Changed)(int) = [](int) {};
};
struct BarPort {
    int (*Count)() = [] { return 0; };
};
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(int value) = 0;
};
using Answer = std::function<int(int)>;
using Notify = void (*)(int);
FooHooks& Foo_hooks();
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_check(src, allow_list=None):
    args = [sys.executable, CHECKER, src] + ([allow_list] if allow_list else [])
    result = subprocess.run(args, capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


class Seams(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="seams_")
        self.addCleanup(shutil.rmtree, self.folder)
        self.src = os.path.join(self.folder, "src")
        write(os.path.join(self.src, "platform", "seam_table.h"), SEAM_TABLE)
        write(os.path.join(self.src, "module", "hooks.h"), HOOKS_HEADER)

    def planted(self, code, allow=None):
        write(os.path.join(self.src, "module", "planted.cpp"), '#include "module/hooks.h"\n' + code)
        allow_list = None
        if allow is not None:
            allow_list = os.path.join(self.folder, "allow.txt")
            write(allow_list, allow)
        return run_check(self.src, allow_list)

    def assert_fails(self, code, *names):
        status, output = self.planted(code)
        self.assertEqual(status, 1, "the check passed on:\n" + code)
        for name in names:
            self.assertIn(name, output)

    def assert_passes(self, code):
        status, output = self.planted(code)
        self.assertEqual(status, 0, output)

    # ---- The real tree
    def test_real_tree_passes(self):
        status, output = run_check(REAL_SRC, ALLOW_LIST)
        self.assertEqual(status, 0, output)

    # ---- Setter-installed seams
    def test_function_pointer_into_namespace_variable(self):
        self.assert_fails("""
namespace {
void (*changed_hook)(int) = nullptr;
}
void Set_changed_hook(void (*hook)(int)) { changed_hook = hook; }
""", "Set_changed_hook", "changed_hook")

    def test_function_pointer_alias_with_a_default_kept(self):
        self.assert_fails("""
namespace {
void quiet(int) {}
Notify notify = quiet;
}
void Use_notify(Notify n) { notify = n ? n : quiet; }
""", "Use_notify")

    def test_std_function_into_function_local_static(self):
        self.assert_fails("""
#include <utility>
namespace {
Answer& answer() {
    static Answer a;
    return a;
}
}
Answer Replace_answer(Answer next) {
    Answer old = std::move(answer());
    answer() = std::move(next);
    return old;
}
""", "Replace_answer")

    def test_std_function_into_a_module_record_by_reference(self):
        self.assert_fails("""
namespace {
struct State {
    std::function<void()> handler;
};
State& state() {
    static State s;
    return s;
}
}
void Install_handler(std::function<void()> handler) {
    State& s = state();
    s.handler = handler;
}
""", "Install_handler")

    def test_hook_table_copied_into_a_namespace_variable(self):
        self.assert_fails("""
namespace {
FooHooks installed;
}
void SetFooHooks(const FooHooks& hooks) { installed = hooks; }
""", "SetFooHooks", "installed")

    def test_interface_pointer_stored_atomically(self):
        self.assert_fails("""
#include <atomic>
std::atomic<Sink*> g_sink{nullptr};
void Attach_sink(Sink* sink) { g_sink.store(sink); }
""", "Attach_sink")

    def test_interface_pointer_handed_to_a_global_object(self):
        self.assert_fails("""
namespace {
struct Player {
    void SetSink(Sink* s) { sink = s; }
    Sink* sink = nullptr;
};
Player& player() {
    static Player p;
    return p;
}
}
void Route_sound(Sink* sink) { player().SetSink(sink); }
""", "Route_sound")

    # ---- Tables outside the one reset
    def test_table_at_namespace_scope_with_a_reset_of_its_own(self):
        self.assert_fails("""
namespace {
FooHooks foo_hooks;
}
FooHooks& Foo_hooks() { return foo_hooks; }
void Reset_foo_hooks() { foo_hooks = {}; }
""", "FooHooks table foo_hooks")

    def test_table_in_a_function_local_static(self):
        self.assert_fails("""
FooHooks& Foo_hooks() {
    static FooHooks hooks;
    return hooks;
}
""", "FooHooks table hooks")

    def test_array_of_port_tables(self):
        self.assert_fails("""
BarPort bar_ports[4];
BarPort& Bar_port(int i) { return bar_ports[i]; }
""", "BarPort table bar_ports")

    def test_table_initialised_from_a_function(self):
        self.assert_fails("""
namespace {
FooHooks defaults() {
    FooHooks h;
    h.Changed = [](int) {};
    return h;
}
FooHooks g_hooks = defaults();
}
FooHooks& Foo_hooks() { return g_hooks; }
""", "FooHooks table g_hooks")

    def test_table_by_its_shape_whatever_its_name(self):
        self.assert_fails("""
struct Presenter {
    bool (*Show)(int) = nullptr;
    Notify Close = nullptr;
};
namespace {
Presenter& presenter() {
    static Presenter p;
    return p;
}
}
void Bind_presenter(const Presenter& p) { presenter() = p; }
""", "Presenter table p", "Bind_presenter")

    def test_accessor_of_another_file_does_not_excuse_a_setter(self):
        write(os.path.join(self.src, "other", "other.cpp"), """
#include "platform/seam_table.h"
#include "module/hooks.h"
BarPort& services() { return Seam_table<BarPort>(); }
""")
        self.assert_fails("""
namespace {
FooHooks services;
}
void Set_services(const FooHooks& table) { services = table; }
""", "Set_services")

    # ---- The one form
    def test_seam_table_bound_through_its_accessor_passes(self):
        self.assert_passes("""
#include "platform/seam_table.h"
FooHooks& Foo_hooks() { return Seam_table<FooHooks>(); }
void Bind_foo(const FooHooks& hooks) { Foo_hooks() = hooks; }
void Bind_changed(void (*changed)(int)) { Foo_hooks().Changed = changed; }
void Bind_bar(const BarPort& port) { Seam_table<BarPort>() = port; }
""")

    def test_member_function_and_request_record_pass(self):
        self.assert_passes("""
#include <map>
class Widget {
public:
    void SetAnswer(Answer answer) { answer_ = answer; }
private:
    Answer answer_;
};
void Widget_answer(Widget& w, Answer answer) { w.SetAnswer(answer); }
namespace {
struct Launch {
    std::function<void(bool)> done;
};
std::map<unsigned, Launch> running;
unsigned next = 0;
}
bool Launch_one(std::function<void(bool)> done) {
    Launch& launch = running[next++];
    launch.done = std::move(done);
    return true;
}
int Ask(Answer answer) {
    Answer local = answer;
    return local(1);
}
struct Counter {
    int count = 0;
    void (*changed)(int) = nullptr;
};
struct Clock {
    int (*now)() = nullptr;
    int Now() const { return now ? now() : 0; }
};
Counter& counter() {
    static Counter c;
    return c;
}
Clock& clock_of() {
    static Clock c;
    return c;
}
""")

    # ---- The allow-list only shrinks
    def test_allowed_setter_passes_and_a_stale_entry_fails(self):
        setter = """
namespace {
void (*changed_hook)(int) = nullptr;
}
void Set_changed_hook(void (*hook)(int)) { changed_hook = hook; }
"""
        status, output = self.planted(setter, "module/planted.cpp:Set_changed_hook  # kept for now\n")
        self.assertEqual(status, 0, output)
        status, output = self.planted("int Nothing() { return 0; }\n",
                                      "module/planted.cpp:Set_changed_hook  # kept for now\n")
        self.assertEqual(status, 1)
        self.assertIn("no longer a setter-installed seam", output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    REAL_SRC, ALLOW_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
