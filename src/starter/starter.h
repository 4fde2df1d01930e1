// The job starter: the common entry of every optimiser program.
//
// run_job starts MPI, parks every rank other than 0 in the model layer's worker
// loop, and on rank 0 reads the command line, VELORTempDirectory and the two
// job input files, calls the program's algorithm driver once with the job,
// writes the result file and finalises MPI.
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

// Everything the starter hands to the algorithm driver `mainalg`. The members
// stand in the driver's argument order (the number after each is its position
// in that list); the starter owns the arrays and the driver fills the out
// members in place. Texts are held without their trailing blanks; a text read
// from a job file never exceeds its field (8192, 512, 20 or 256 characters, as
// noted) because the reader rejects longer records.
struct JobArgs {
  int printflag = 0;                 //  1 general record 1
  int lastalgorithmflag = 0;         //  2 specific record 1
  int status = 0;                    //  3 out: the driver status, first in the result file
  Array<double, 4> fitfunctionout;   //  4 out: (c7, c1, c2, c4) = (set, file, point, y column)
  Array<double, 4> chi2values;       //  5 out: (c7, c1, c2, c4)
  double chi2limit = 0.0;            //  6 specific real record
  int numberalgorithmcalls = 0;      //  7 general record 2
  int maxiterations = 0;             //  8 specific record 2
  int algorithmcallindex = 0;        //  9 specific record 8
  int qualitylimit = 0;              // 10 c7, number of result sets (a driver may lower it)
  Array<double, 1> algorithmsettings;  // 11 (15) specific reals
  int detchi2 = 0;                   // 12 specific record 4
  int plotiteration = 0;             // 13 specific record 5
  int plottypeglobal = 0;            // 14 specific record 6
  std::string fitlog;                // 15 in/out, 8192: the driver stores its log name here
  int numberinputfiles = 0;          // 16 general record 3
  int numberoutputfiles = 0;         // 17 general record 4
  int parallelizationflag = 0;       // 18 specific record 3
  int jobid = 0;                     // 19 c8
  int maxinputlines = 0;             // 20 general record 5
  int maxparameter = 0;              // 21 general record 6
  int renormalizedchi2 = 0;          // 22 specific record 7
  std::string currentpathorg;        // 23 8192
  Array<std::string, 1> fitparameternamelocal;   // 24 (c6), 512 each
  Array<std::string, 1> fitparametervaluelocal;  // 25 (c6), 512 each
  std::string calculationmethodorg;  // 26 20
  std::string xaxislabel;            // 27 256
  std::string yaxislabel;            // 28 256
  std::string zaxislabel;            // 29 256
  std::string pathstartscriptorg;    // 30 8192
  std::string execommandstartscriptorg;  // 31 8192
  Array<double, 2> parametersetorg;  // 32 in/out: (4, c6) value, fit flag, lower, upper
  Array<double, 2> finalparameterset;  // 33 out: (c7, c6)
  Array<double, 3> expdataxorg;      // 34 (c1, c2, c3) = (file, point, x column)
  Array<double, 3> expdatayorg;      // 35 (c1, c2, c4) = (file, point, y column)
  Array<double, 3> expdataerrororg;  // 36 (c1, c2, c4)
  Array<int, 1> numberrangesorg;     // 37 (c1)
  Array<double, 3> minrangeorg;      // 38 (c1, c5, c3) = (file, range, x column)
  Array<double, 3> maxrangeorg;      // 39 (c1, c5, c3)
  Array<int, 1> numberxcolumnsorg;   // 40 (c1)
  Array<int, 1> numberycolumnsorg;   // 41 (c1)
  Array<int, 1> lengthexpdataorg;    // 42 (c1)
  int maxnumberranges = 0;           // 43 c5
  int numberexpfiles = 0;            // 44 c1
  int maxexplength = 0;              // 45 c2
  int maxcolx = 0;                   // 46 c3
  int maxcoly = 0;                   // 47 c4
  int parameternumber = 0;           // 48 c6
  int sortchi2flag = 0;              // 49 specific record 9
};

using DriverFn = void (*)(JobArgs&);
using WorkerLoopFn = void (*)();

// The main program of every optimiser program. Returns the process exit
// status (0 after a complete run); failures after MPI has started end the run
// through MPI_Abort with a non-zero code.
int run_job(int argc, char** argv, DriverFn mainalg, WorkerLoopFn slaveloop);

}  // namespace velor
