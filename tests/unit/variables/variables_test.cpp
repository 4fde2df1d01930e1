// The shared job state: start values, the free-all routines' release of
// every array, and the job directory that every part of the system joins.
#include <gtest/gtest.h>

#include <string>

#include "framework/variables.h"
#include "support/list_reader.h"

namespace velor {
namespace {

// Allocates every array of the module with small made-up extents and sets a
// few scalars, as a driver and the registration reader would.
void fill_everything(Variables& v) {
  v.numberexpfiles = 2;
  v.parameternumber = 3;
  v.printflag = 1;
  v.tempdirectory = "/tmp/x/";
  v.nanreplacestring = "0.00";
  v.lengthexpdata.allocate(2);
  v.numberxcolumns.allocate(2);
  v.numberycolumns.allocate(2);
  v.numberranges.allocate(2);
  v.expdatax.allocate(2, 4, 1);
  v.expdatay.allocate(2, 4, 1);
  v.expdatae.allocate(2, 4, 1);
  v.minrange.allocate(2, 1, 1);
  v.maxrange.allocate(2, 1, 1);
  v.firstpointexpdata.allocate(2, 1);
  v.lastpointexpdata.allocate(2, 1);
  v.expdata_reversed_flag.allocate(2);
  v.paramset.allocate(4, 3);
  v.fitparametername.allocate(3);
  v.fitparametervalue.allocate(3);
  v.converterinfit.allocate(2);
  v.bestsitesparamset.allocate(1, 3);
  v.bestsitesmodelvalues.allocate(1, 2, 4, 1);
  v.bestsiteschi2values.allocate(1, 2, 4, 1);
  v.modelfunction.allocate(3, 2, 1, 4);
  v.atoncefunction.allocate(Dim{0, 0}, 2, 1, 4);
  v.chisqvalues.allocate(Dim{0, 0});
  v.atoncegradient.allocate(1, 1, 1, 1);
  v.calculatedparametersets.allocate(1, 5, 3);
  v.outputfileformat.allocate(1);
  v.onlyycolumn.allocate(1);
  v.numberheaderlines.allocate(1);
  v.characterforcomments.allocate(1);
  v.characterseperatingcolumns.allocate(1);
  v.resamplingmethod.allocate(1);
  v.interpolationmethod.allocate(1);
  v.lsradjustement.allocate(1);
  v.lsradjustementfitflag.allocate(1);
  v.normalizationflag.allocate(1);
  v.valueemptyoutputfile.allocate(1);
}

TEST(Variables, StartsEmpty) {
  const Variables v;
  EXPECT_EQ(v.numberexpfiles, 0);
  EXPECT_EQ(v.tempdirectory, "");
  EXPECT_FALSE(v.paramset.allocated());
  EXPECT_FALSE(v.atoncegradient.allocated());
}

TEST(Variables, FreeArraysReleasesEveryArrayAndKeepsScalars) {
  Variables v;
  fill_everything(v);
  EXPECT_TRUE(v.free_arrays());
  // With every array released and the scalars put back, nothing may differ
  // from a fresh module: an array the routine forgot would show here.
  Variables scalars_only;
  scalars_only.numberexpfiles = 2;
  scalars_only.parameternumber = 3;
  scalars_only.printflag = 1;
  scalars_only.tempdirectory = "/tmp/x/";
  scalars_only.nanreplacestring = "0.00";
  EXPECT_TRUE(v == scalars_only);
  // Releasing what is not allocated does nothing and reports nothing freed.
  EXPECT_FALSE(v.free_arrays());
}

TEST(Variables, ResetReturnsTheProcessWideInstanceToItsStart) {
  fill_everything(variables);
  variables.ochisq = 3.5;
  EXPECT_TRUE(variables.reset());
  EXPECT_TRUE(variables == Variables{});
  EXPECT_FALSE(variables.reset());
}

TEST(Variables, NeverAllocatedGradientIsReleasedQuietly) {
  Variables v;
  EXPECT_FALSE(v.atoncegradient.allocated());
  EXPECT_FALSE(v.free_arrays());
}

TEST(JobDirectory, JoinsRootAndJobNumber) {
  struct Case {
    const char* root;
    int jobid;
    const char* dir;
  };
  const Case cases[] = {
      {"/tmp/velor/", 12, "/tmp/velor/job_12"},
      {"/tmp/velor", 12, "/tmp/velor/job_12"},
      {"  /tmp/velor/   ", 3, "/tmp/velor/job_3"},
      {"/tmp/velor/", -7, "/tmp/velor/job_-7"},
      {"relative/dir/", 0, "relative/dir/job_0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(job_directory(c.root, c.jobid).string(), c.dir);
    EXPECT_EQ((job_directory(c.root, c.jobid) / "general-variables__input.dat").string(),
              std::string(c.dir) + "/general-variables__input.dat");
  }
}

TEST(JobDirectory, EmptyRootIsAnError) {
  for (const char* root : {"", "   "}) {
    try {
      job_directory(root, 1);
      ADD_FAILURE() << "no error for \"" << root << "\"";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("VELORTempDirectory"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velor
