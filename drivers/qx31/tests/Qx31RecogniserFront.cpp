#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxWin.h"

void Qx31RecogniserFront::SetUp() {
    char tmpl[] = "/tmp/qx31_recogniser_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The recogniser keeps what its start-up made when it is unloaded:
    // held here for the whole program, it stays loaded across rebinds.
    static HMODULE pinned = LoadLibraryA((TestBinDir() + "/libDvkDecod.so").c_str());
    (void)pinned;
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach(TestBinDir().c_str());
    CaricamentoLibrerie();
}

void Qx31RecogniserFront::TearDown() {
    Qx31LoopForget();
    Qx31Front::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}
