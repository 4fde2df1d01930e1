// Module `lumoracore`: the state of the built-in molecular-line model.
//
// The set-up (src/lumora/setup) turns the job's named parameter list and the
// spectroscopic database into the settings and tables below; the spectrum
// computation (src/lumora/spectrum) reads them and keeps its own work arrays;
// the model layer broadcasts them to the worker ranks. One process-wide
// instance, `lumoracore`, holds everything; reset() is the line model's
// free-all routine.
//
// Conventions: members keep the system's names (all lower case). Tables count
// from 1 unless a lower bound is shown and keep the first index fastest.
// Texts are held without their blank padding (left-adjusted, trailing blanks
// removed); the widths noted in the comments are the field widths of files and
// messages. Per-element flags of arrays are 4-byte ints (0 false, 1 true).
#pragma once

#include <array>
#include <string>

#include "support/array.h"

namespace velor {

struct LumoraCore {
  // ---------------------------------------------------------------- run settings
  std::string parallelizationmethod;   // text 10: "MPI" in the fit programs, "NoVELOR" standalone
  bool integrationflag = false;        // channel integration of the line components
  bool alloutputfilesflag = false;     // per-component output arrays and files
  bool emabsflag = false;              // emission/absorption output of the evaluation
  bool useregistrationxmlfile = false; // carried by the broadcast only
  int errchannelindex = 0;             // loop index over the error channels
  int errchannel = 0;                  // error channel being written
  std::array<int, 2> allerrchannels{0, 11};  // standard error, the fit's log

  // ------------------------------------------------- global settings (first pass)
  std::string dbname;                  // text 4096: path of the spectroscopic database
  std::string orvinerootdir;           // text 8192: root folder of the line-model package
  std::string isotablefilename;        // text 4096: carried by the broadcast only
  int numbermolecules = 0;             // "Number_Molecules"
  int totalnumberoffrequencyranges = 0;
  int totalnumberdatapoints = 0;       // observed channels of all observation files

  // ------------------------------------------------------------ query settings
  int minnumtransitionssql = 0;
  int maxnumtransitionssql = 0;
  double maxelowsql = 0.0;
  double mingasql = 0.0;
  int ordertranssql = 0;

  // --------------------------------------- frequency ranges (R = number of ranges)
  Array<double, 1> startfrequency;             // (R) MHz
  Array<double, 1> endfrequency;               // (R) MHz
  Array<double, 1> stepfrequency;              // (R) stored and broadcast only
  Array<int, 1> spectrumindexforfreqrange;     // (R) observation file of the range
  Array<int, 1> tbflag;                        // (R) background switch
  Array<double, 1> backgroundtemperaturerange; // (R)
  Array<double, 1> temperaturesloperange;      // (R)
  Array<std::string, 1> backgroundfilennames;  // (R) text 4096, empty = none
  Array<double, 1> hydrogencolumndensityrange; // (R)
  Array<double, 1> dustbetarange;              // (R)
  Array<double, 1> kapparange;                 // (R) value * 2 * 1.66e-24 / 100
  Array<int, 1> dust_flag_range;               // (R)
  Array<std::string, 1> dustfilennames;        // (R) text 4096, empty = none
  Array<double, 2> contphen_range;             // (6, R) function id, parameters 1-5
  Array<int, 1> phen_flag_range;               // (R)
  Array<double, 1> globalvlsr;                 // (R) km/s
  Array<double, 1> redshift_range;             // (R) stored and broadcast only
  Array<double, 1> telescopesize;              // (R) dish diameter (m) or beam size (arcsec)
  Array<double, 1> telescopebmin;              // (R)
  Array<double, 1> telescopebmaj;              // (R)
  Array<double, 1> telescopebpa;               // (R)
  Array<int, 1> interflag;                     // (R) interferometric range
  // (R, 2) first and last row of observationaldatalist; a range of an
  // observation file without channels has last < first and holds no channel.
  Array<int, 2> datapointindexfreqrange;

  // ----------------------------------------- observed channels (N = totalnumberdatapoints)
  Array<double, 2> observationaldatalist;      // (N, 3) frequency, intensity, error
  Array<double, 1> backgroundfromfile;         // (N)
  Array<double, 1> dusttaufromfile;            // (N)

  // ------------------------------------------------------- other reader settings
  int numbermodelpixelxx = 0;
  int numbermodelpixelyy = 0;
  double sizeofpixel_deg = 0.0;
  bool localoverlapflag = true;
  bool nosubbeamflag = false;
  bool subbeamdescriptionflag = false;
  bool useemabsfuncflag = false;
  std::string emsabspath;                      // text 4096: folder of the emission/absorption files

  // ------------------------------------------ molecules and isotopologue ratios
  bool isoflag = false;
  int numberofisomasters = 0;
  int numberofglobalisoratios = 0;
  int totalnumberofmolecules = 0;              // used entries of moleculenames
  int numbermolfitmolecules = 0;               // number of "Molecule_Name" keys
  Array<std::string, 1> moleculenames;         // (numbermolecules + 2 * numberofisomasters) text 40
  Array<std::string, 1> isomolecule;           // (numberofisomasters) text 40
  Array<std::string, 1> isomasters;            // (numberofisomasters) text 40
  Array<double, 2> isoratio;                   // (numberofisomasters, 2) ratio, free position
  Array<int, 3> globalisoratioparameter;       // (numberofisomasters, numberofglobalisoratios, 2)
  Array<double, 2> isoratioconversiontable;    // (M, M), M = totalnumberofmolecules
  Array<int, 3> isonfitconversiontable;        // (M, M, 2)
  Array<int, 1> numbercomponentspermolecule;   // (0:numbermolfitmolecules)

  // ------------------------------------------ components (C = totalnumbercomponents)
  int totalnumbercomponents = 0;
  Array<double, 2> lumoraparameter;            // (16, C) the component table
  Array<int, 1> compmoleculeindex;             // (C)
  Array<int, 1> geometryflag;                  // (C) NO 0, CC 1, CO 2, BC 3, BO 4
  Array<int, 1> tdflag;                        // (C)
  Array<int, 1> nhflag;                        // (C)
  Array<double, 2> vwidthlimits;               // (C, 4)
  Array<double, 2> vofflimits;                 // (C, 3) fit flag, lower, upper
  Array<int, 1> kindofmolecule;                // (C) 0 molecule, 1 RRL, 3 dust, 6 continuum
  Array<int, 1> lineprofilefunction;           // (C)
  Array<int, 1> lteflag;                       // (C)
  Array<int, 1> thinflag;                      // (C)
  Array<double, 1> sorteddistances;            // (C) layer keys
  // (max(1, numberfreeparameter), 2): component and row driven by each free parameter
  Array<int, 2> conversiontablevelorlumoraparam;

  // ------------------------------------------------------------ distance layers
  int numberdistances = 0;
  Array<double, 1> puredistances;              // (C) layer values, largest first
  Array<int, 2> distanceorderingarray;         // (C, C) components of each layer

  // -------------------------------- sub-beam maps (NX, NY = numbermodelpixelxx, yy)
  Array<int, 3> layermap;                      // (NX, NY, C)
  Array<int, 2> configlist;                    // (NX * NY, C)
  Array<int, 2> configindex;                   // (NX, NY)
  Array<double, 2> gausssianbeammap;           // (NX, NY)

  // ------------------------------------------------ database names and grid
  std::string nameofradtranstable;             // text 128
  std::string nameofpartfunctable;             // text 128
  std::string columnnamefornametransitions;    // text 40 each
  std::string columnnameforfreqtransitions;
  std::string columnnameforinttransitions;
  std::string columnnameforeinsteinatransitions;
  std::string columnnameforfreqerrtransitions;
  std::string columnnameforelowtransitions;
  std::string columnnameforguptransitions;
  std::string columnnameforlowerqntransitions;
  std::string columnnameforupperqntransitions;
  std::string columnnamefornamepartfunc;
  int numberoftemperatures = 0;
  Array<std::string, 1> columnnamespartfunc;   // (110) text 40
  Array<double, 1> temppartfunc;               // (110) log10 of the grid temperatures
  double templow = 0.0;
  double temphigh = 0.0;
  int firsti = 0;
  int lasti = 0;
  int stepi = 0;
  int column300kpartfunc = 0;

  // ------------------------------------------------------------- transitions
  int totalnumberoftransitions = 0;
  Array<int, 2> numentriesranges;              // (R, M)
  Array<double, 2> moleculardata;              // (max(1, n), 9)
  Array<int, 3> moleculardataindices;          // (R, M, 2)
  Array<std::string, 1> lowerqnstring;         // (max(1, n)) text 60: upper level's text
  Array<std::string, 1> upperqnstring;         // (max(1, n)) text 60: lower level's text
  Array<int, 2> numtransfreqperobsfreq;        // (numbermolecules + 2 * numberofisomasters, N)

  // ------------------------------------------------------- partition functions
  int numbermoleculepartfunc = 0;
  Array<std::string, 1> molnamepartfunc;       // (NP) text 40
  Array<double, 2> lgq;                        // (110, NP) log10 Q

  // ------------------------------------------- emission and absorption functions
  Array<double, 3> emsabsfunc;                 // (N, numberdistances, 2)

  // ------------------------------------------- standalone output file names
  Array<std::string, 1> intcompfilename;       // (C) text 4096
  Array<std::string, 1> taucompfilename;       // (C) text 4096

  // Releases every allocated array and restores every scalar to its value at
  // program start. Returns true when at least one array was released (the
  // free-all routine's status is set to 0 only then).
  bool reset();

  // ===================================================================
  // Members added by other parts of the line model go below this line,
  // one commented block per part. reset() frees them as well.
  // ===================================================================

  // ---- spectrum computation (src/lumora/spectrum): work arrays of one
  // evaluation. Filled by modelcalcspectrum and the procedures it calls; the
  // next evaluation rebuilds them, lumoraparamfree releases them.
  // Local-overlap list of the layer computed last (n = max(1, totalnumtransfreq)).
  int totalnumtransfreq = 0;
  Array<double, 2> centralopticaldepth;        // (n, 2) line-centre optical depth, collection order
  Array<double, 1> dopplershiftedtransfreq;    // (n) shifted line centres (MHz), ascending
  Array<int, 2> dopplershiftedtransfreqindex;  // (n, 6) range, molecule, its molecule, component,
                                               //        transition row, row of centralopticaldepth
  // Output mode (alloutputfilesflag / emabsflag); N data points, C components,
  // I = maxnumiso isotopologue slots, K transition slots.
  int maxnumiso = 1;
  Array<double, 3> tauemabsarray;              // (N, C, 2) emission, absorption per layer
  Array<double, 3> intpercomparray;            // (N, C, I)
  Array<double, 3> taupercomparray;            // (N, C, I)
  Array<double, 2> tdpercomparray;             // (N, C) dust temperature
  Array<double, 1> tauhelperarrayem;           // (I)
  Array<double, 1> tauhelperarrayabs;          // (I)
  Array<double, 1> tauhelperarray2;            // (I)
  Array<double, 1> localintarray;              // (I)
  Array<double, 4> intensityperpeak;           // (R, C, I, K) integrated intensity per transition
  Array<double, 2> previntperpeak;             // (I, K)
  Array<double, 2> integhelperarray1;          // (I, K)
  Array<double, 2> integhelperarray2;          // (I, K)

  // ---- sub-beam description (src/lumora/spectrum): results of the range
  // computed last, kept for the standalone program's model cube. Nch is the
  // number of channels of that range, NC its number of pixel configurations.
  Array<double, 4> intpercomparraysubbeam;     // (NC, Nch, C, I) per-component intensity per configuration
  Array<double, 4> taupercomparraysubbeam;     // (NC, Nch, C, I) per-component optical depth per configuration
  Array<double, 3> inttotalsubbeam;            // (NX, NY, Nch) beam-convolved total intensity
  Array<double, 2> modelspectrumpixel;         // (NC, Nch) model spectrum of every configuration
};

extern LumoraCore lumoracore;

}  // namespace velor
