// Scripts time their own steps through the program's profiler.
#include "app/kwProfilerUNit.h"
#include "core/kwCommandRunner.h"
#include "scripting/CommandLineUnit.h"
#include "scripting/FastScriptUnit.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(ProfilerScript, AScriptFileAddsItsPoints)
{
    InstallProfiler();
    InstallScriptHost();
    kw::test::TempDir tmp;
    TkwProfiler *profiler = GetProfiler();
    profiler->Init();
    double now = 10;
    // The lambda reads the local now by reference, and now stays at 10, so real time plays no
    // part.
    profiler->SetClock([&now] { return now; });
    const QString file = tmp.write("timing.pas", R"(
var
  i: Integer;
begin
  kwProfiler.Start('Load', 'Files');
  for i := 1 to 3 do
  begin
    kwProfiler.Start('step');
    kwProfiler.Stop('STEP');
  end;
  kwProfiler.Stop('load');
  kwProfiler.Stop('never started');
  kwProfiler.CalcResults;
end.
)");
    EXPECT_EQ(DoCommandLine(file), QString());
    // Names match regardless of case: 'step' and 'STEP' are one point, as are 'Load' and 'load'.
    // Stopping 'never started' adds no point, which leaves two.
    ASSERT_EQ(profiler->Pointers.size(), 2);
    EXPECT_EQ(profiler->Pointers[0].pName, QStringLiteral("LOAD"));
    EXPECT_EQ(profiler->Pointers[0].pGroupName, QStringLiteral("FILES"));
    EXPECT_EQ(profiler->Pointers[0].pCount, 1);
    EXPECT_EQ(profiler->Pointers[1].pName, QStringLiteral("STEP"));
    EXPECT_EQ(profiler->Pointers[1].pCount, 3);
    // One start of LOAD plus three of STEP.
    EXPECT_EQ(profiler->FullCount, 4);
    ASSERT_EQ(profiler->GrPointers.size(), 2);
    // The script gives a group only to Load; step was started without one.
    EXPECT_EQ(profiler->GrPointers[1].pName, QStringLiteral("Other groups"));

    // Init from a script starts afresh.
    const QString reset = tmp.write("reset.pas", "begin kwProfiler.Init; end.");
    DoCommandLine(reset);
    EXPECT_TRUE(profiler->Pointers.isEmpty());
    // The clock lambda refers to now, which ends with this test, so the profiler must not keep it.
    profiler->SetClock(nullptr);
}
