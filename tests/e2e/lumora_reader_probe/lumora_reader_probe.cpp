// Runs the line model's parameter reader on a job directory and prints the
// tables it builds: frequency ranges with their settings and channels, the
// molecule list and isotopologue tables, the component table, the map of the
// free parameters, the distance layers and the sub-beam decision.
//
//   lumora_reader_probe                 a built-in fixture job (written to a
//                                       temporary directory and read back)
//   lumora_reader_probe DIR c1 .. c8    the job in DIR with the eight
//                                       command-line values of the starter
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "fixtures/jobs/job_writer.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "starter/job_files.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"

using namespace velor;

namespace {

// The named parameter list of the fixture job: two observation files, three
// ranges, CO with two components in two distance layers and 13CO tied to CO.
struct Entry {
  // The parameter name as the job lists it; repeats are allowed, as with the two CO components.
  const char* name;
  // The text value; a text of length zero makes the entry numeric.
  const char* text;
  // The numeric value, the free flag (1 free, 0 fixed), and the limits.
  double value, flag, lower, upper;
};
// Entry k becomes parameter k. IsoRatio, the first component's T_rot and N_tot and the second
// component's V_off have flag 1, so the job has four free parameters.
const Entry kFixtureList[] = {
    {"Number_Molecules", "", 1, 0, 0, 0},
    {"VELORImportdbFilename", "lines.db", 0, 0, 0, 0},
    {"NumberOfISOLines", "", 1, 0, 0, 0},
    {"IsoMolecule", "13CO", 0, 0, 0, 0},
    {"IsoMasters", "CO", 0, 0, 0, 0},
    {"IsoRatio", "", 60, 1, 20, 100},
    {"VELORImportExpFileNames", "co.dat", 0, 0, 0, 0},
    {"VELORImportStartFrequency", "", 115265, 0, 0, 0},
    {"VELORImportEndFrequency", "", 115270, 0, 0, 0},
    {"VELORImportBackgroundTemperature", "", 2.7, 0, 0, 0},
    {"VELORImportStartFrequency", "", 115270, 0, 0, 0},
    {"VELORImportEndFrequency", "", 115275.2, 0, 0, 0},
    {"VELORImportKappa", "", 1, 0, 0, 0},
    {"VELORImportHydrogenColumnDensity", "", 1e22, 0, 0, 0},
    {"VELORImportGlobalvLSR", "", -3.5, 0, 0, 0},
    {"VELORImportTelescopeSize", "", 30, 0, 0, 0},
    {"VELORImportInterferrometerFlag", "", 0, 0, 0, 0},
    {"VELORImportExpFileNames", "13co.dat", 0, 0, 0, 0},
    {"VELORImportStartFrequency", "", 110195, 0, 0, 0},
    {"VELORImportEndFrequency", "", 110205, 0, 0, 0},
    {"VELORImportTBackFlag", "", 0, 0, 0, 0},
    {"VELORImportGlobalvLSR", "", -3.5, 0, 0, 0},
    {"VELORImportTelescopeSize", "", 30, 0, 0, 0},
    {"VELORImportInterferrometerFlag", "", 0, 0, 0, 0},
    {"MaxNumTransitionsSQL", "", 20, 0, 0, 0},
    {"Molecule_Name", "CO", 0, 0, 0, 0},
    {"Molecule_Inex", "", 1, 0, 0, 0},
    {"Number_MolLine", "", 2, 0, 0, 0},
    {"MolfitFileFormatVersion", "", 0, 0, 0, 0},
    {"MoleculeFlag", "M", 0, 0, 0, 0},
    {"source_size", "", 40, 0, 0, 0},
    {"T_rot", "", 25, 1, 5, 200},
    {"N_tot", "", 16.5, 1, 12, 19},
    {"V_width_Gauss", "", 2.5, 0, 0.5, 8},
    {"V_off", "", 0, 0, -5, 5},
    {"LayerDistance", "", 3000, 0, 0, 0},
    {"MolfitFileFormatVersion", "", 0, 0, 0, 0},
    {"MoleculeFlag", "M", 0, 0, 0, 0},
    {"source_size", "", 8, 0, 0, 0},
    {"T_rot", "", 10, 0, 5, 200},
    {"N_tot", "", 15, 0, 12, 19},
    {"V_width_Gauss", "", 1.2, 0, 0.5, 8},
    {"V_off", "", 1.5, 1, -5, 5},
    {"LayerDistance", "", 500, 0, 0, 0},
};

// File 1 runs from 115260 to 115280 in 41 channels of 0.5, and file 2 from 110190 to 110210 in 21
// channels of 1.0; the list's frequency ranges lie inside these spans.
constexpr int kFileLength[2] = {41, 21};
constexpr double kFileStart[2] = {115260.0, 110190.0};
constexpr double kFileStep[2] = {0.5, 1.0};

CommandLineValues fixture_sizes() {
  // In JobSizes order: 2 files, at most 41 points (the longer file), one x and one y column, one
  // range per file, one parameter per list entry, quality limit 1 and job id 7.
  return CommandLineValues{2, 41, 1, 1, 1, static_cast<int>(std::size(kFixtureList)), 1, 7};
}

// Writes the fixture job into `root` and returns its directory.
std::filesystem::path write_fixture_job(const std::filesystem::path& root) {
  const CommandLineValues c = fixture_sizes();
  // The same sizes serve the writer here and the reader in main, so the written and the read
  // arrays have the same shape.
  JobArgs job = fixtures::make_job(fixtures::JobSizes{c.numberexpfiles, c.maxexplength, c.maxcolx, c.maxcoly,
                                                      c.maxnumberranges, c.parameternumber,
                                                      c.qualitylimit, c.jobid});
  // Each file gets intensities rising as 0.01*j, error 0.05, and one range covering its whole
  // channel span.
  for (int f = 1; f <= 2; ++f) {
    job.lengthexpdataorg(f) = kFileLength[f - 1];
    job.numberxcolumnsorg(f) = 1;
    job.numberycolumnsorg(f) = 1;
    job.numberrangesorg(f) = 1;
    for (int j = 1; j <= kFileLength[f - 1]; ++j) {
      job.expdataxorg(f, j, 1) = kFileStart[f - 1] + kFileStep[f - 1] * (j - 1);
      job.expdatayorg(f, j, 1) = 0.01 * j;
      job.expdataerrororg(f, j, 1) = 0.05;
    }
    job.minrangeorg(f, 1, 1) = job.expdataxorg(f, 1, 1);
    job.maxrangeorg(f, 1, 1) = job.expdataxorg(f, kFileLength[f - 1], 1);
  }
  int p = 0;
  for (const Entry& e : kFixtureList) {
    // Numeric entries carry the same text as the numeric entries of the line-model example job.
    const std::string text = *e.text ? e.text : "nUMnUMnUMnUM";
    // ++p numbers the parameters from 1 in list order.
    fixtures::set_parameter(job, ++p, e.name, text, e.value, e.flag, e.lower, e.upper);
  }
  return fixtures::write_job_files(root, job);
}

// Reads the two job files as the starter does.
JobArgs read_job(const std::filesystem::path& dir, const CommandLineValues& c) {
  JobArgs job;
  // The arrays are sized from c before either file is read; the general file is read first, then
  // the specific one.
  allocate_job_arrays(job, c);
  read_general_job_file(dir / kGeneralJobFile, job);
  read_specific_job_file(dir / kSpecificJobFile, job);
  return job;
}

// The part of the driver's set-up that the reader depends on.
void store_job(const JobArgs& job) {
  Variables& v = variables;
  // The reset comes first, so nothing from an earlier set-up remains in the variables the reader
  // uses.
  v.reset();
  v.numberexpfiles = job.numberexpfiles;
  v.maxexplength = job.maxexplength;
  v.maxcolx = job.maxcolx;
  v.maxcoly = job.maxcoly;
  v.parameternumber = job.parameternumber;
  v.jobid = job.jobid;
  v.printflag = 1;
  v.lengthexpdata = job.lengthexpdataorg;
  v.expdatax = job.expdataxorg;
  v.expdatay = job.expdatayorg;
  v.expdatae = job.expdataerrororg;
  v.paramset = job.parametersetorg;
  v.fitparametername = job.fitparameternamelocal;
  v.fitparametervalue = job.fitparametervaluelocal;
  double nfit = 0;
  // The free count is the sum of the flag row; for the fixture list that sum is 4.
  for (int p = 1; p <= job.parameternumber; ++p) nfit += job.parametersetorg(2, p);
  v.numberfreeparameter = static_cast<int>(nfit);
}

// T and F in the Fortran logical style of the table columns.
std::string flag(int f) { return f ? "T" : "F"; }

void print_ranges() {
  const LumoraCore& lc = lumoracore;
  std::cout << "\nfrequency ranges: " << lc.totalnumberoffrequencyranges
            << "   observed channels: " << lc.totalnumberdatapoints << "\n";
  std::cout << "  range file        start          end  first   last  tb      T_bg     slope"
               "     N_H(dust)     kappa   beta  vLSR    size interf\n";
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
    // One row per range: its file, its start and end frequencies, its first and last channel
    // index, then the per-range settings the reader took from the list.
    std::cout << fmt("(I7,I5,2F13.3,2I7,A4,F10.3,F10.4,ES14.5,ES10.3,F7.3,F6.2,F8.2,A7)",
                     {(long long)r, (long long)lc.spectrumindexforfreqrange(r), lc.startfrequency(r),
                      lc.endfrequency(r), (long long)lc.datapointindexfreqrange(r, 1),
                      (long long)lc.datapointindexfreqrange(r, 2), flag(lc.tbflag(r)),
                      lc.backgroundtemperaturerange(r), lc.temperaturesloperange(r),
                      lc.hydrogencolumndensityrange(r), lc.kapparange(r), lc.dustbetarange(r),
                      lc.globalvlsr(r), lc.telescopesize(r), flag(lc.interflag(r))})
              << "\n";
  }
  std::cout << "  database: " << lc.dbname << "   cap per query: " << lc.maxnumtransitionssql
            << "   order: " << lc.ordertranssql << "\n";
}

void print_molecules() {
  const LumoraCore& lc = lumoracore;
  std::cout << "\nmolecules: " << lc.totalnumberofmolecules << " (" << lc.numbermolfitmolecules
            << " from the molfit part)\n";
  for (int m = 1; m <= lc.totalnumberofmolecules; ++m)
    std::cout << fmt("(I5,3X,A)", {(long long)m, lc.moleculenames(m)}) << "\n";
  std::cout << "isotopologue entries: " << lc.numberofisomasters << "\n";
  for (int L = 1; L <= lc.numberofisomasters; ++L)
    std::cout << fmt("(I5,3X,A10,A10,F10.3,F6.0)", {(long long)L, lc.isomolecule(L), lc.isomasters(L),
                                                    lc.isoratio(L, 1), lc.isoratio(L, 2)})
              << "\n";
  std::cout << "pair tables (m, j): ratio, free position, entry\n";
  // Only pairs with a non-zero ratio or a non-zero entry in the third column are printed, so empty
  // pairs stay out of the table.
  for (int m = 1; m <= lc.totalnumberofmolecules; ++m)
    for (int j = 1; j <= lc.totalnumberofmolecules; ++j)
      if (lc.isoratioconversiontable(m, j) != 0.0 || lc.isonfitconversiontable(m, j, 2) != 0)
        std::cout << fmt("(2I5,ES16.7,2I5)", {(long long)m, (long long)j, lc.isoratioconversiontable(m, j),
                                             (long long)lc.isonfitconversiontable(m, j, 1),
                                             (long long)lc.isonfitconversiontable(m, j, 2)})
                  << "\n";
}

void print_components() {
  const LumoraCore& lc = lumoracore;
  const int C = lc.totalnumbercomponents;
  std::cout << "\ncomponents: " << C << "\n  row";
  for (int c = 1; c <= C; ++c) std::cout << fmt("(I14)", {(long long)c});
  std::cout << "\n";
  // Rows 1 to 16 of lumoraparameter are printed, with one column per component.
  for (int row = 1; row <= 16; ++row) {
    std::cout << fmt("(I5)", {(long long)row});
    for (int c = 1; c <= C; ++c) std::cout << fmt("(ES14.5)", {lc.lumoraparameter(row, c)});
    std::cout << "\n";
  }
  std::cout << "  molecule";
  for (int c = 1; c <= C; ++c) std::cout << fmt("(I9)", {(long long)lc.compmoleculeindex(c)});
  std::cout << "\n  kind    ";
  for (int c = 1; c <= C; ++c) std::cout << fmt("(I9)", {(long long)lc.kindofmolecule(c)});
  std::cout << "\nfree parameters -> (component, row):\n";
  // One line per row of the conversion table: the free parameter's number, then the component and
  // the row of lumoraparameter it maps to.
  for (int k = 1; k <= static_cast<int>(lc.conversiontablevelorlumoraparam.extent(1)); ++k)
    std::cout << fmt("(I5,3X,'(',I3,',',I3,')')", {(long long)k,
                                                   (long long)lc.conversiontablevelorlumoraparam(k, 1),
                                                   (long long)lc.conversiontablevelorlumoraparam(k, 2)})
              << "\n";
}

void print_layers() {
  const LumoraCore& lc = lumoracore;
  std::cout << "\ndistance layers: " << lc.numberdistances << "\n";
  for (int l = 1; l <= lc.numberdistances; ++l) {
    std::cout << fmt("(I5,ES14.5,'  components:')", {(long long)l, lc.puredistances(l)});
    // A layer's component list ends at its first zero entry or after totalnumbercomponents
    // entries.
    for (int k = 1; k <= lc.totalnumbercomponents && lc.distanceorderingarray(l, k) != 0; ++k)
      std::cout << " " << lc.distanceorderingarray(l, k);
    std::cout << "\n";
  }
  std::cout << "sub-beam description: " << (lc.subbeamdescriptionflag ? "yes" : "no")
            << "   local overlap: " << (lc.localoverlapflag ? "yes" : "no")
            << "   model map: " << lc.numbermodelpixelxx << " x " << lc.numbermodelpixelyy << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    JobArgs job;
    // Ten arguments are the program name, the job directory and the eight values;
    // read_command_line receives them from the directory on.
    if (argc == 10) {
      CommandLineValues c = read_command_line(argc - 1, argv + 1);
      job = read_job(argv[1], c);
    } else if (argc == 1) {
      // The fixture job is written and read back while root is still in scope; only the in-memory
      // JobArgs is used after that.
      fixtures::TempRoot root;
      job = read_job(write_fixture_job(root.path()), fixture_sizes());
    } else {
      std::cerr << "usage: lumora_reader_probe [JOBDIR c1 c2 c3 c4 c5 c6 c7 c8]\n";
      return 2;
    }
    store_job(job);
  } catch (const std::exception& e) {
    std::cerr << "lumora_reader_probe: " << e.what() << "\n";
    return 1;
  }
  // getlumoraparameter reads the globals that store_job filled, and the print functions read the
  // tables it builds, so this order is required. It runs outside the try, so its exceptions are
  // not caught here.
  lumoracore.parallelizationmethod = "MPI";
  getlumoraparameter();
  print_ranges();
  print_molecules();
  print_components();
  print_layers();
  return 0;
}
