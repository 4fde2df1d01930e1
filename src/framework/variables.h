// Module `variables`: the job's shared state.
//
// Plain data: job sizes, observed spectra and their x ranges, the parameter
// table and named parameter list, run switches, best parameter sets and model
// values, external-model output settings, and the rank and thread values of
// the MPI run. Every process holds its own copy; rank 0 fills it (starter,
// driver, registration reader) and the model layer broadcasts it to the
// workers. Members keep the system's names so that every procedure reads them
// directly. Booleans are 4-byte int flags (0 false, 1 true) because whole
// tables of them are broadcast.
//
// Extents: nf = numberexpfiles, nl = maxexplength, nx = maxcolx,
// ny = maxcoly, nr = maxnumberranges, np = parameternumber,
// nfit = numberfreeparameter, nq = qualitylimit, no = numberoutputfiles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/array.h"

namespace velor {

struct Variables {
  // ---- sizes and counts
  int numberexpfiles = 0;       // observation files (command-line value 1)
  int maxexplength = 0;         // maximum points of one file (value 2)
  int maxcolx = 0;              // maximum x columns (value 3)
  int maxcoly = 0;              // maximum y columns (value 4)
  int maxnumberranges = 0;      // maximum x ranges of one file (value 5)
  int parameternumber = 0;      // model parameters (value 6)
  int numberfreeparameter = 0;  // sum of row 2 of paramset
  int qualitylimit = 0;         // best sites kept and returned
  int jobid = 0;                // job number (value 8)
  int numberinputfiles = 0;     // external-model input files
  int numberoutputfiles = 0;    // external-model output files
  int maxinputlines = 0;        // maximum lines of a model input file
  int maxparameter = 0;         // maximum parameters on one such line

  // ---- per observation file (nf)
  Array<int, 1> lengthexpdata;   // points
  Array<int, 1> numberxcolumns;  // x columns
  Array<int, 1> numberycolumns;  // y columns
  Array<int, 1> numberranges;    // x ranges

  // ---- observed data and ranges
  Array<double, 3> expdatax;  // (nf, nl, nx) = (file, point, x column)
  Array<double, 3> expdatay;  // (nf, nl, ny) = (file, point, y column)
  Array<double, 3> expdatae;  // (nf, nl, ny) errors of expdatay
  Array<double, 3> minrange;  // (nf, nr, nx) = (file, range, x column)
  Array<double, 3> maxrange;  // (nf, nr, nx)
  Array<double, 2> firstpointexpdata;  // (nf, nx) lowest x point of each file
  Array<double, 2> lastpointexpdata;   // (nf, nx) highest x point of each file
  Array<int, 1> expdata_reversed_flag; // (nf) x values run from high to low

  // ---- parameters
  Array<double, 2> paramset;             // (4, np): value, fit flag, lower, upper
  Array<std::string, 1> fitparametername;   // (np) names, 512-character field
  Array<std::string, 1> fitparametervalue;  // (np) value texts, 512-character field
  // (np) or unallocated: for an entry whose value text gave no number, the
  // sentence that says so, naming where the value stands; a reader that
  // needs the entry's number stops with it instead of taking row 1 of
  // paramset. Only the standalone program's instance file fills it: a fit's
  // job file gives every entry its number.
  Array<std::string, 1> fitparameternumbermissing;
  Array<int, 1> converterinfit;          // (nfit) position of the k-th free parameter

  // ---- best parameter sets and model values
  Array<double, 2> bestsitesparamset;     // (nq, nfit + 1): chi-square, free values
  Array<double, 4> bestsitesmodelvalues;  // (nq, nf, nl, ny) = (site, file, point, y column)
  Array<double, 4> bestsiteschi2values;   // (nq, nf, nl, ny)
  Array<double, 4> modelfunction;         // (nfit + 1, nf, ny, nl) = (vector, file, y column, point)
  Array<double, 4> atoncefunction;        // (0:0, nf, ny, nl) = (slot, file, y column, point)
  Array<double, 1> chisqvalues;           // (0:0)
  double ochisq = 0.0;                    // previous chi-square of the damping-factor routine
  Array<double, 4> atoncegradient;        // never allocated; only released

  // ---- cache of computed sets
  int usecalculationreduction = 0;
  int currentnumberlinescalcreduction = 0;
  Array<double, 3> calculatedparametersets;  // (threads, lines, nfit + 1)
  int numberlineschi2 = 0;

  // ---- run switches (flags unless noted)
  int printflag = 0;
  int lastalgorithmflag = 0;
  int renormalizedchi2 = 0;
  int plotiterationflag = 0;
  int writechi2flag = 0;
  int gradientflag = 0;
  int initflag = 0;
  int dontstoremodelfuncvaluesflag = 0;
  int logflag = 0;
  int currentexpfile = 0;  // integer: observation file being evaluated
  int currentycolumn = 0;  // integer: y column being evaluated

  // ---- paths and texts
  std::string tempdirectory;             // VELORTempDirectory, 8192-character field
  std::string currentpath;               // 8192-character field
  std::string standardworkingdirectory;  // 8192-character field, broadcast only
  std::string nanreplacestring;          // 10-character field; registration sets "0.00"

  // ---- parallel run
  int parallelizationflag = 0;   // processes requested by the job
  int totalnumberofthreads = 0;  // ranks that share an evaluation
  int parallezitionmethod = 0;   // 1 OpenMP threads, 2 MPI ranks
  int myrankofmpi = 0;
  int externalthreadnumber = 0;
  int modelnumber = 0;

  // ---- external-model output settings, one element per output file (no)
  Array<int, 1> outputfileformat;                   // 2 FITS, otherwise ASCII columns
  Array<int, 1> onlyycolumn;                        // flag
  Array<int, 1> numberheaderlines;
  Array<std::string, 1> characterforcomments;       // 512-character field
  Array<std::string, 1> characterseperatingcolumns; // 512-character field
  Array<std::string, 1> resamplingmethod;           // 512-character field
  Array<std::string, 1> interpolationmethod;        // 512-character field
  Array<double, 1> lsradjustement;
  Array<int, 1> lsradjustementfitflag;              // flag
  Array<int, 1> normalizationflag;                  // flag
  Array<double, 1> valueemptyoutputfile;
  int allinoneoutputfile = 0;                // flag
  int numoutputfilesequalnumexpfiles = 0;    // flag

  // Frees every array and returns every member to its start value. Returns
  // true when at least one array was allocated (the free-all routines set
  // their status from that).
  bool reset();
  // Frees the allocated arrays only, keeping scalars and texts; returns true
  // when at least one array was allocated.
  bool free_arrays();

  bool operator==(const Variables&) const = default;
};

// The process-wide instance.
inline Variables variables;

// The job directory: the value of VELORTempDirectory (leading and trailing
// blanks removed) joined with "job_" and the job number, whether or not the
// value ends in "/". Throws InputError (support/list_reader.h) when the value
// is empty, so that nothing is looked for at the file-system root.
std::filesystem::path job_directory(std::string_view tempdirectory, int jobid);
// The job directory of the running job (tempdirectory and jobid of
// `variables`): the one place every part of a run takes it from.
std::filesystem::path job_directory();

}  // namespace velor
