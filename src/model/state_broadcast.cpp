/*
 * Carries out the shared-state walk that rank 0 and every worker run as the same code, so the
 * items line up by their order alone. Each item first bumps and hashes an item counter, then moves
 * its bytes from rank 0 by broadcast and a barrier, and then hashes what was sent or received. A
 * digest walk skips every MPI call and only hashes. Large arrays of two or more dimensions may be
 * cut into one message per vector. The walk functions at the end fix the wire order of the
 * framework's items, each using extents delivered by earlier items.
 */
#include "model/state_broadcast.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/layer_kit.h"
#include "model/model.h"
#include "support/messages.h"
#include "support/mpi_util.h"
#include "support/text.h"

namespace velor {

namespace {
// Largest element count of one broadcast, INT_MAX by default. Every rank must hold the same limit,
// because each rank cuts its pieces from its own limit and the broadcasts must match.
size_t g_slice_limit = 2147483647;
// Header line of every fatal message raised by a walk.
const char* const kHeader = "Error in subroutine BroadCastMPIVariables:";
}  // namespace

void set_broadcast_slice_limit(size_t limit) { g_slice_limit = limit; }
size_t broadcast_slice_limit() { return g_slice_limit; }

namespace broadcast_detail {
// Renders bounds as Fortran-style ranges for shape errors, e.g. {1,3},{0,2} gives "(1:3, 0:2)".
std::string describe_shape(const std::vector<Dim>& dims) {
  std::string s = "(";
  for (size_t k = 0; k < dims.size(); ++k) {
    if (k) s += ", ";
    s += std::to_string(dims[k].lo) + ":" + std::to_string(dims[k].hi);
  }
  return s + ")";
}
}  // namespace broadcast_detail

// In digest mode both flags stay false, so no array is allocated or overwritten and on_workers
// does nothing.
StateWalk::StateWalk(Mode mode) : mode_(mode) {
  if (mode_ == Mode::Broadcast) {
    const bool worker = mpi::world_rank() != 0;
    receiving_ = worker;
    sending_ = !worker;
  }
}

// Kept only for alloc_error, which reports the allocation message of the block being walked.
void StateWalk::block(std::string alloc_message, std::string dealloc_message) {
  alloc_message_ = std::move(alloc_message);
  dealloc_message_ = std::move(dealloc_message);
}

void StateWalk::sync() {
  if (mode_ == Mode::Broadcast) mpi::barrier();
}

// Only allocation failures become the block's fatal message; any other exception leaves the walk.
void StateWalk::on_workers(const std::function<void()>& work) {
  if (!receiving_) return;
  try {
    work();
  } catch (const std::bad_alloc&) {
    alloc_error();
  }
}

// Hashing the running item count before the value makes two walks with a different number or order
// of items give different digests even when the bytes agree; item_ names the item in error
// messages.
void StateWalk::begin_item(const char* name) {
  item_ = name;
  ++items_;
  hash_bytes(&items_, sizeof items_);
}

// 64-bit FNV-1a: xor each byte, then multiply by the FNV prime, starting from the offset basis set
// in the header.
void StateWalk::hash_bytes(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    hash_ ^= b[i];
    hash_ *= 1099511628211ull;
  }
}

// Ends the run on every path, with model.errorcode as the abort code.
void StateWalk::shape_error(const std::string& what) const {
  fatal({" ", kHeader, "  Item " + item_ + ": " + what + ".",
         "  The shared state of rank 0 is inconsistent; nothing was sent to the workers.", " "},
        kLogAndOut, "Program aborted!", model.errorcode);
}

void StateWalk::alloc_error() const {
  model_error_block(kHeader, alloc_message_, "alloc_status = ", 1);
}

// A text longer than its field is fatal; the message quotes at most its first 60 characters,
// followed by " ..." when cut.
std::string StateWalk::padded(const std::string& s, size_t width) const {
  if (s.size() > width)
    fatal({" ", kHeader,
           "  Item " + item_ + ": a text of " + std::to_string(s.size()) +
               " characters exceeds its field of " + std::to_string(width) + " characters:",
           "  " + s.substr(0, 60) + (s.size() > 60 ? " ..." : ""), " "},
          kLogAndOut, "Program aborted!", model.errorcode);
  return pad(s, width);
}

// Does nothing without a running MPI, which is what keeps a single-process run working.
void StateWalk::move_whole(void* data, size_t count, size_t elem_size, Elem elem) {
  if (!mpi::running()) return;
  MPI_Datatype type = MPI_CHAR;
  size_t n = count;
  switch (elem) {
    case Elem::Int:
    case Elem::Logical: type = MPI_INT; break;
    case Elem::Double: type = MPI_DOUBLE; break;
    // Texts are counted in bytes, so a count of 3 fields of width 10 becomes 30 characters.
    case Elem::Char: type = MPI_CHAR; n = count * elem_size; break;
  }
  // A count beyond one message (32 bits, or the test limit) goes in pieces;
  // every rank cuts the same pieces from the same count.
  const size_t piece = std::max<size_t>(1, std::min<size_t>(g_slice_limit, INT_MAX));
  // Byte step per counted element, used to advance through the data between pieces.
  const size_t unit = elem == Elem::Char ? 1 : elem_size;
  char dummy = 0;
  // An empty item still costs one broadcast, so every rank makes the same number of collective
  // calls per item.
  if (n == 0) model.ierr = MPI_Bcast(&dummy, 0, type, 0, MPI_COMM_WORLD);
  auto* bytes = static_cast<char*>(data);
  // With a limit of 4 and n = 10 the pieces are 4, 4 and 2, three broadcasts at byte offsets 0,
  // 4*unit and 8*unit.
  for (size_t done = 0; done < n;) {
    const size_t c = std::min(piece, n - done);
    model.ierr = MPI_Bcast(bytes + done * unit, static_cast<int>(c), type, 0, MPI_COMM_WORLD);
    done += c;
  }
  // The barrier closes every item, sliced vectors included.
  model.ierr = MPI_Barrier(MPI_COMM_WORLD);
}

void StateWalk::move(void* data, const size_t* ext, int rank, size_t elem_size, Elem elem,
                     bool sliced) {
  // A digest walk never touches MPI; the caller hashes the data unchanged.
  if (mode_ == Mode::Digest) return;
  size_t total = 1;
  for (int k = 0; k < rank; ++k) total *= ext[k];
  // For texts the limit applies to characters, otherwise to elements.
  const size_t chars = elem == Elem::Char ? total * elem_size : total;
  if (!sliced || chars <= g_slice_limit) {
    move_whole(data, total, elem_size, elem);
    return;
  }
  if (ext[0] == 0) return;
  // One message per vector along the last dimension, the other indices
  // walked with dimension 1 outermost.
  const size_t last = ext[rank - 1];
  // Storage runs with the first index fastest, so entries along the last dimension lie `inner`
  // elements apart. For extents (2,3,4): inner = 6 and last = 4; index (1,2) of the leading
  // dimensions gives offset 1 + 2*2 = 5, and the vector is elements 5, 11, 17 and 23.
  size_t inner = 1;  // distance between neighbours along the last dimension
  for (int k = 0; k < rank - 1; ++k) inner *= ext[k];
  // The strided vector is gathered into one contiguous buffer, since one broadcast needs
  // contiguous memory.
  std::vector<char> buffer(last * elem_size);
  std::vector<size_t> ix(rank - 1, 0);
  auto* base = static_cast<char*>(data);
  while (true) {
    size_t offset = 0, stride = 1;
    for (int k = 0; k < rank - 1; ++k) {
      offset += ix[k] * stride;
      stride *= ext[k];
    }
    for (size_t j = 0; j < last; ++j)
      std::memcpy(&buffer[j * elem_size], base + (offset + j * inner) * elem_size, elem_size);
    move_whole(buffer.data(), last, elem_size, elem);
    // Only receivers scatter the buffer back; rank 0's array is left as it was.
    if (receiving_)
      for (size_t j = 0; j < last; ++j)
        std::memcpy(base + (offset + j * inner) * elem_size, &buffer[j * elem_size], elem_size);
    // Next combination: the last of the leading dimensions varies fastest.
    int k = rank - 2;
    // Odometer step over the leading indices; every rank steps in the same order, so the vector
    // messages pair up.
    while (k >= 0 && ++ix[k] == ext[k]) {
      ix[k] = 0;
      --k;
    }
    // All combinations of leading indices are done once every digit has wrapped.
    if (k < 0) break;
  }
}

void StateWalk::scalar(const char* name, int& v) {
  begin_item(name);
  const size_t one = 1;
  move(&v, &one, 1, sizeof v, Elem::Int, false);
  // Hashed after the move, so a worker's digest covers the value it received.
  hash_bytes(&v, sizeof v);
}

void StateWalk::scalar(const char* name, double& v) {
  begin_item(name);
  const size_t one = 1;
  move(&v, &one, 1, sizeof v, Elem::Double, false);
  hash_bytes(&v, sizeof v);
}

void StateWalk::logical(const char* name, int& v) {
  begin_item(name);
  const size_t one = 1;
  move(&v, &one, 1, sizeof v, Elem::Logical, false);
  hash_bytes(&v, sizeof v);
}

// A bool travels as an int 0 or 1; a worker reads any nonzero as true.
void StateWalk::logical(const char* name, bool& v) {
  int flag = v ? 1 : 0;
  logical(name, flag);
  v = flag != 0;
}

void StateWalk::text(const char* name, std::string& s, size_t width) {
  begin_item(name);
  // A worker receives into a blank field of the full width; rank 0 pads its text, which is fatal
  // when the text is too long.
  std::string wire = receiving_ ? std::string(width, ' ') : padded(s, width);
  const size_t one = 1;
  move(wire.data(), &one, 1, width, Elem::Char, false);
  // The padded field is hashed, so trailing blanks never change the digest.
  hash_bytes(wire.data(), wire.size());
  if (receiving_) s = trim_right(wire);
}

// Each rank takes the extents from its own array, so receivers must already hold the batch's
// bounds. A fresh walk starts its item count again at 1.
void broadcast_array_dbl_2d(Array<double, 2>& a) {
  if (!mpi::running()) return;
  StateWalk w(StateWalk::Mode::Broadcast);
  w.doubles<2>("GlobalParamVectorSet", a, a.dims());
}

// ------------------------------------------------------------ framework part

void set_local_broadcast_settings(bool dontstoremodelfuncvalues) {
  Variables& V = variables;
  V.dontstoremodelfuncvaluesflag = dontstoremodelfuncvalues ? 1 : 0;
  // Every rank sets these itself before the walk; parallezitionmethod is also sent later as an
  // item.
  V.parallezitionmethod = 2;
  V.myrankofmpi = mpi::world_rank();
  const char* env = std::getenv("VELORTempDirectory");
  // An unset variable gives an empty directory; a set one loses its trailing blanks.
  V.tempdirectory = env ? trim_right(env) : std::string();
}

namespace {
// Field widths of path texts and of parameter names and similar texts.
constexpr size_t kPath = 8192;
constexpr size_t kName = 512;

// Bounds 1..n; an n of 0 or less gives an empty dimension, which sends nothing but still costs one
// broadcast.
Dim upto(int n) { return Dim{1, n}; }
}  // namespace

// The call order here is the wire order: workers receive exactly these items in this sequence, and
// the later walks read their extents from these values.
void walk_variables_scalars(StateWalk& w) {
  Variables& V = variables;
  w.scalar("qualitylimit", V.qualitylimit);
  w.scalar("numberexpfiles", V.numberexpfiles);
  w.scalar("modelnumber", V.modelnumber);
  w.scalar("numberlineschi2", V.numberlineschi2);
  w.scalar("maxcolx", V.maxcolx);
  w.scalar("maxcoly", V.maxcoly);
  w.scalar("parameternumber", V.parameternumber);
  w.scalar("numberinputfiles", V.numberinputfiles);
  w.scalar("numberoutputfiles", V.numberoutputfiles);
  w.scalar("jobid", V.jobid);
  w.scalar("maxinputlines", V.maxinputlines);
  w.scalar("maxparameter", V.maxparameter);
  w.scalar("externalthreadnumber", V.externalthreadnumber);
  w.scalar("currentnumberlinescalcreduction", V.currentnumberlinescalcreduction);
  w.scalar("currentexpfile", V.currentexpfile);
  w.scalar("currentycolumn", V.currentycolumn);
  w.scalar("numberfreeparameter", V.numberfreeparameter);
  w.scalar("maxexplength", V.maxexplength);
  w.scalar("maxnumberranges", V.maxnumberranges);
  w.scalar("parallezitionmethod", V.parallezitionmethod);
  w.scalar("totalnumberofthreads", V.totalnumberofthreads);
  w.scalar("parallelizationflag", V.parallelizationflag);
  w.scalar("ochisq", V.ochisq);
  w.text("nanreplacestring", V.nanreplacestring, 10);
  w.text("currentpath", V.currentpath, kPath);
  w.text("standardworkingdirectory", V.standardworkingdirectory, kPath);
  w.text("tempdirectory", V.tempdirectory, kPath);
  w.logical("renormalizedchi2", V.renormalizedchi2);
  w.logical("initflag", V.initflag);
  w.logical("printflag", V.printflag);
  w.logical("gradientflag", V.gradientflag);
  w.logical("plotiterationflag", V.plotiterationflag);
  w.logical("writechi2flag", V.writechi2flag);
  w.logical("usecalculationreduction", V.usecalculationreduction);
  w.logical("lastalgorithmflag", V.lastalgorithmflag);
  w.logical("allinoneoutputfile", V.allinoneoutputfile);
  w.logical("numoutputfilesequalnumexpfiles", V.numoutputfilesequalnumexpfiles);
  w.logical("dontstoremodelfuncvaluesflag", V.dontstoremodelfuncvaluesflag);
}

// Must follow walk_variables_scalars, because every extent below is read from values that walk
// delivered to the workers.
void walk_variables_arrays(StateWalk& w, int calcsets_lower) {
  Variables& V = variables;
  const int nf = V.numberexpfiles, nl = V.maxexplength, nx = V.maxcolx, ny = V.maxcoly;
  const int nr = V.maxnumberranges, np = V.parameternumber, nfit = V.numberfreeparameter;
  const int nq = V.qualitylimit, no = V.numberoutputfiles;
  w.block("Can not allocate variables for Module Variables for thread = ",
          "Can not deallocate variables for Module Variables for thread = ");
  w.on_workers([&] {
    // These arrays are allocated on the workers only and are never sent; their contents are filled
    // later by the evaluations.
    V.atoncefunction.allocate(Dim{0, 0}, nf, ny, nl);
    V.modelfunction.allocate(1, nf, ny, nl);
    V.bestsitesmodelvalues.allocate(nq, nf, nl, ny);
    V.bestsiteschi2values.allocate(nq, nf, nl, ny);
    // First dimension runs from calcsets_lower up to parallelizationflag; its rows hold nfit + 1
    // values each.
    V.calculatedparametersets.allocate(Dim{calcsets_lower, V.parallelizationflag},
                                       V.currentnumberlinescalcreduction, nfit + 1);
  });
  // Rank 0 waits here until every worker has finished allocating before the first array item.
  w.sync();
  w.ints<1>("lengthexpdata", V.lengthexpdata, {upto(nf)});
  w.ints<1>("numberxcolumns", V.numberxcolumns, {upto(nf)});
  w.ints<1>("numberycolumns", V.numberycolumns, {upto(nf)});
  w.ints<1>("numberheaderlines", V.numberheaderlines, {upto(no)});
  w.ints<1>("outputfileformat", V.outputfileformat, {upto(no)});
  w.ints<1>("numberranges", V.numberranges, {upto(nf)});
  w.ints<1>("converterinfit", V.converterinfit, {upto(nfit)});
  w.doubles<1>("valueemptyoutputfile", V.valueemptyoutputfile, {upto(no)});
  w.doubles<1>("lsradjustement", V.lsradjustement, {upto(no)});
  // A single entry with index 0, where the total chi-square is kept.
  w.doubles<1>("chisqvalues", V.chisqvalues, {Dim{0, 0}});
  w.doubles<2>("bestsitesparamset", V.bestsitesparamset, {upto(nq), upto(nfit + 1)});
  w.doubles<2>("paramset", V.paramset, {upto(4), upto(np)});
  w.doubles<2>("firstpointexpdata", V.firstpointexpdata, {upto(nf), upto(nx)});
  w.doubles<2>("lastpointexpdata", V.lastpointexpdata, {upto(nf), upto(nx)});
  w.doubles<3>("expdatax", V.expdatax, {upto(nf), upto(nl), upto(nx)});
  w.doubles<3>("expdatay", V.expdatay, {upto(nf), upto(nl), upto(ny)});
  w.doubles<3>("expdatae", V.expdatae, {upto(nf), upto(nl), upto(ny)});
  w.doubles<3>("minrange", V.minrange, {upto(nf), upto(nr), upto(nx)});
  w.doubles<3>("maxrange", V.maxrange, {upto(nf), upto(nr), upto(nx)});
  w.texts<1>("fitparametername", V.fitparametername, {upto(np)}, kName);
  w.texts<1>("fitparametervalue", V.fitparametervalue, {upto(np)}, kName);
  w.texts<1>("characterforcomments", V.characterforcomments, {upto(no)}, kName);
  w.texts<1>("characterseperatingcolumns", V.characterseperatingcolumns, {upto(no)}, kName);
  w.texts<1>("resamplingmethod", V.resamplingmethod, {upto(no)}, kName);
  w.texts<1>("interpolationmethod", V.interpolationmethod, {upto(no)}, kName);
  w.logicals<1>("onlyycolumn", V.onlyycolumn, {upto(no)});
  w.logicals<1>("lsradjustementfitflag", V.lsradjustementfitflag, {upto(no)});
  w.logicals<1>("normalizationflag", V.normalizationflag, {upto(no)});
  w.logicals<1>("expdata_reversed_flag", V.expdata_reversed_flag, {upto(nf)});
}

// nanreplacestring is sent a second time here as its own item, so it is counted twice in the item
// count and the digest.
void walk_functioncalling_scalars(StateWalk& w) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  w.scalar("numberofusedthreads", F.numberofusedthreads);
  w.scalar("numberlinesoutput", F.numberlinesoutput);
  w.scalar("numbercolumnsbegin", F.numbercolumnsbegin);
  w.scalar("numbercolumnsend", F.numbercolumnsend);
  w.scalar("detchi2", F.detchi2);
  w.scalar("idum", F.idum);
  w.scalar("gradientmethod", F.gradientmethod);
  w.scalar("gradientvariationvalue", F.gradientvariationvalue);
  w.text("nanreplacestring", V.nanreplacestring, 10);
  w.text("plotpid", F.plotpid, 100);
  w.text("calculationmethod", F.calculationmethod, 20);
  w.text("pathstartscript", F.pathstartscript, kPath);
  w.text("execommandstartscript", F.execommandstartscript, kPath);
  w.text("commandwordoutput", F.commandwordoutput, kPath);
  w.text("inputdatapath", F.inputdatapath, kPath);
  w.logical("debugflag", F.debugflag);
}

// No arrays are allocated here outside the items themselves; the block messages only name this
// module in allocation failures.
void walk_functioncalling_arrays(StateWalk& w) {
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  const int ni = V.numberinputfiles, nli = V.maxinputlines, npl = V.maxparameter;
  const int no = V.numberoutputfiles;
  w.block("Can not allocate variables for Module FunctionCalling for thread = ",
          "Can not deallocate variables for Module FunctionCalling for thread = ");
  w.sync();
  w.ints<2>("numberparamperline", F.numberparamperline, {upto(ni), upto(nli)});
  w.texts<3>("parametername", F.parametername, {upto(ni), upto(nli), upto(npl)}, kPath);
  // Unlike its neighbours, this table starts at index 0 in every dimension and uses the format
  // field width.
  w.texts<3>("parameterformat", F.parameterformat, {Dim{0, ni}, Dim{0, nli}, Dim{0, npl}}, kFormatWidth);
  w.texts<3>("leadingstring", F.leadingstring, {upto(ni), upto(nli), upto(npl)}, kPath);
  w.texts<3>("trailingstring", F.trailingstring, {upto(ni), upto(nli), upto(npl)}, kPath);
  w.texts<3>("paramvisible", F.paramvisible, {upto(ni), upto(nli), upto(npl)}, kPath);
  w.texts<1>("fitfktinput", F.fitfktinput, {upto(ni)}, kPath);
  w.texts<1>("fitfktoutput", F.fitfktoutput, {upto(no)}, kPath);
}

}  // namespace velor
