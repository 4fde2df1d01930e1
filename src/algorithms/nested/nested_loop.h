// The nested-sampling loop: live objects in the prior box of the free
// parameters; each iteration discards the least likely one, adds its share to
// the evidence and the information, and replaces it by a survivor moved under
// the likelihood constraint.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/array.h"
#include "support/memory_limit.h"

namespace velor {

// One live object.
struct NestObject {
  std::vector<double> objprior;     // unit-cube coordinates in [0, 1)
  std::vector<double> objposition;  // parameter values
  std::vector<double> objminval, objmaxval;  // the bounds the object is mapped with
  double objlogl = 0.0;
  double objlogwt = 0.0;
};

// ln(e^a + e^b) without overflow.
double plus(double a, double b);

// ln L of a chi-square from the model layer; a chi-square that is not a
// number counts as the rejected value 1e99.
double loglikelihood(double chi2);

// A new object drawn uniformly in the prior box (nfit deviates, in order).
NestObject loglike_nest(int nfit);

// Ten random-walk trials for `object` under ln L > lstar.
void explore(int nfit, NestObject& object, double lstar);

// The index of the object the loop discards: the lowest index among those
// with the smallest ln L.
int worst_object(const std::vector<NestObject>& objects);

// A survivor index for `worst` among n objects (1-based), drawn until it
// differs from `worst`; n > 1.
int draw_survivor(int n, int worst);

// Evaluates rows 1..nvec of `vectors` as one batch with row 1 of paramset as
// the full vector (what the model layer writes into it stays there); one
// chi-square per row.
Array<double, 1> evaluate_batch(int nvec, int nfit, const Array<double, 2>& vectors);

// The free entries of the full vector `full` from best site s.
void copy_site_values(int s, int nfit, std::span<double> full);

// The parameter text of best site s.
std::string site_text(int s, int nfit);

struct NestResult {
  double logz = 0.0;
  double logzerror = 0.0;
  double h = 0.0;
};

// Adds the discarded object's weight (ln w + its ln L, kept in objlogwt) to
// ln Z and H; returns its ln L.
double add_weight(NestObject& discarded, double w, NestResult& r);

// The memory the loop takes for n objects over nfit free parameters: the
// objects, the table of their starting batch with its chi-square values and
// the model layer's arrays for that batch.
MemoryRequest objects_request(std::int64_t n, std::int64_t nfit);

// The loop with n objects over the nfit free parameters; the prior box and
// the module members are set by the caller.
NestResult ndim_nest(int n, int nfit, int plotiteration, const std::string& xaxislabel,
                     const std::string& yaxislabel, const std::string& zaxislabel);

}  // namespace velor
