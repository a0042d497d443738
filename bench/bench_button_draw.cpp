// One on-screen bitmap button drawn as the terminal window draws it: the
// picture loaded from a RESOURCE.BIN of 100 pictures (every redraw reads the
// file anew), decoded and painted with its edge.
#include "shell/app/screen_button_drawing.h"
#include "support/resource_dll.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_folder;

void BM_DrawButtonFrom100PictureFile(benchmark::State& state) {
    QImage target(64, 40, QImage::Format_ARGB32);
    QPainter painter(&target);
    const std::string path = g_folder + "/RESOURCE.BIN";
    for (auto _ : state) {
        // The last picture: the reader walks past the 99 before it.
        if (!DrawButtonPicture(painter, QRect(0, 0, 64, 40), false, 60, 36, path, u"B099")) {
            state.SkipWithError("the picture was not drawn");
            return;
        }
    }
}
BENCHMARK(BM_DrawButtonFrom100PictureFile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char folder[] = "/tmp/kelvara-bench-buttons-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    g_folder = folder;
    if (!test_support::build_numbered_resource_dll(g_folder, 100, 60, 36)) return 1;
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
