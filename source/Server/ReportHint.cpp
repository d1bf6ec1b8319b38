/*
 * Turns the outcome of a solve into a short key and a text of advice. HintOf picks the branch by
 * outcome; NotConverged, Inaccurate and Refused then look at the figures, the error bounds or the
 * chosen method to name a cause. Within these helpers the first matching test wins, so the order
 * of the tests decides what the user is told when several causes apply. Everything is read from
 * the facts passed in, and nothing is changed.
 */
#include "Server/ReportHint.h"

#include <math.h>

#include "Server/ReportText.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/Solver.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
bool IsType(int type, SolverType solver)
{
  return type == static_cast<int>(solver);
}

std::string E(double value)
{
  return Format("%.3e", value);
}

// The advice for a method that makes no progress, by what the matrix is.
std::string OtherMethods(const HintFacts& facts)
{
  // Both texts begin in lower case and lack a full stop, because the callers put them after a
  // semicolon and close the sentence themselves.
  return facts.symmetric
           ? "take a stronger preconditioner (PRECONDITIONER_TYPE 6, amg, or 2, ic, for conjugate "
             "gradients), or a direct method: SOLVER_TYPE 2 (cholesky) for a symmetric positive "
             "definite matrix, 7 (pivoting-ldlt) for an indefinite one"
           : "the matrix is not symmetric: take GMRES (SOLVER_TYPE 8) with a stronger "
             "preconditioner (PRECONDITIONER_TYPE 4, ilu, or 6, amg), or a direct method "
             "(SOLVER_TYPE 6, pivoting-lu)";
}

// The hint of an iterative solve that ended short of its tolerance.
Hint NotConverged(const HintFacts& facts)
{
  // Goes from the particular cause to the general one: divergence, a rounding floor above ‖b‖, a
  // tolerance too near the floor, stagnation, the step limit, then a catch-all. A run that used up
  // its steps close to the rounding floor is therefore told to loosen its tolerance, not to take
  // more steps.
  const Wire::Status& status = *facts.status;
  const SolveFigures& figures = *facts.figures;
  // The tolerance recorded with the run is used when there is one; otherwise the one in the facts
  // stands in.
  const double tolerance = figures.iterative ? figures.tolerance : facts.tolerance;
  const double r = status.residualNorm, b = status.rightHandSideNorm;
  const std::string residualText = "‖b − A·x‖ = " + E(r) + " against the tolerance " +
                                   E(tolerance);
  using End = SolveFigures::KrylovEnd;
  // PETSc tells its own end: KSP_DIVERGED_ITS and KSP_DIVERGED_DTOL.
  const bool limit = figures.end == End::StepLimit || (!figures.iterative && status.reason == -3);
  // The status's reason code counts only when the figures are not marked iterative; with iterative
  // figures, their own end decides.
  const bool diverged = figures.end == End::Diverged || (!figures.iterative && status.reason == -4);
  // A divergence factor that is not positive gives no number to print, so the sentence falls back
  // to words.
  if (diverged)
    return {"divergence",
            Format("The run stopped at step %i: the true residual grew beyond ", status.steps) +
              (facts.divergenceFactor > 0 ? Format("%g", facts.divergenceFactor) : "the factor") +
              " times its start (SOLVER_DIVERGENCE_FACTOR sets the factor). The method does not "
              "suit this matrix" +
              (IsType(facts.solverType, SolverType::ConjugateGradient)
                 ? ": conjugate gradients need a symmetric positive definite one"
                 : "") +
              "; " + OtherMethods(facts) + "."};
  // Without a measured residual there is no rounding floor, and both tests that need it are passed
  // over.
  if (facts.residual != nullptr)
  {
    const double floor = facts.residual->productFloor;
    // A ‖b‖ of 0 is left out, as any positive floor would exceed it and the system would be called
    // singular without cause.
    if (b > 0.0 && floor > b)
      return {"singular",
              "The solution grew too large for its residual to be measured: the rounding floor "
              "of A·x, ε·‖A‖∞·‖x‖∞ = " + E(floor) + ", exceeds ‖b‖ = " + E(b) +
                ". The system is singular or nearly so: check that the fixed equations hold every "
                "part of the model (a part free to move leaves the system singular) and that no "
                "free equation is empty; a direct method (SOLVER_TYPE 6, pivoting-lu) names a "
                "singular system by its pivots."};
    // Either the floor alone exceeds the tolerance, or the residual missed the tolerance but lies
    // within nearRoundingFloor times the floor. With the factor of a thousand that the message
    // names, a floor of 2e-13 and a residual of 5e-11 against a tolerance of 1e-11 meet the second
    // case, as 5e-11 is below 2e-10. The words "a thousand times" are fixed text and have to
    // follow any change of nearRoundingFloor.
    if (floor > tolerance || (r > tolerance && r <= nearRoundingFloor * floor))
      return {"rounding",
              "The tolerance " + E(tolerance) + " asks for less than the arithmetic can give: " +
                (floor > tolerance ? "the rounding floor of A·x, ε·‖A‖∞·‖x‖∞ = " + E(floor) +
                                       ", exceeds it"
                                   : "the true residual " + E(r) +
                                       " stays near the rounding floor of A·x, ε·‖A‖∞·‖x‖∞ = " +
                                       E(floor)) +
                ". Give a larger tolerance (SOLVER_TOLERANCE), such as " +
                E(nearRoundingFloor * floor) +
                ", a thousand times the floor, or one relative to ‖b‖ (SOLVER_RELATIVE_TOLERANCE, "
                "for example 1e-10)."};
  }
  // Both ends share one key and differ in the explanation: only Stagnated has a window of steps to
  // report.
  if (figures.end == End::Stagnated || figures.end == End::StoppedFalling)
    return {"stagnation",
            Format("The run stopped at step %i: ", status.steps) +
              (figures.end == End::Stagnated
                 ? Format("the true residual had not fallen by half in %i steps "
                          "(SOLVER_STAGNATION_STEPS sets the window)",
                          figures.stagnationWindow)
                 : std::string("its recurrence met the tolerance, but the runs from the true "
                               "residual stopped halving it")) +
              ", so more steps would not help (" + residualText + "). " +
              "The method makes no progress on this system; " + OtherMethods(facts) + "."};
  // Conjugate gradients need a symmetric preconditioner, so they are pointed to incomplete
  // Cholesky and the other methods to incomplete LU.
  if (limit)
    return {"step-limit",
            Format("The run reached its step limit of %i steps ", status.steps) + "with " +
              residualText +
              ". If the curve still falls, raise SOLVER_MAX_STEPS; a stronger preconditioner "
              "takes fewer steps (PRECONDITIONER_TYPE 6, amg, or " +
              (IsType(facts.solverType, SolverType::ConjugateGradient) ? "2, ic" : "4, ilu") +
              ")."};
  // Reached when neither the recorded end nor the rounding floor explains the result, so the text
  // gives the numbers and points to the log.
  return {"not-converged", "The iterative solve ended short of its tolerance: " + residualText +
                             ". The log's lines of this solve say how it ended."};
}

// The hint of a direct solve whose answer cannot be trusted.
Hint Inaccurate(const HintFacts& facts)
{
  // Builds the message from two independent parts: `found` says which check the answer failed, and
  // `advice` depends on the method alone.
  const Wire::Status& status = *facts.status;
  const int type = facts.solverType;
  const bool pivoting =
    IsType(type, SolverType::PivotingLU) || IsType(type, SolverType::PivotingLDLT);
  // Pivoting methods are held to their own bound, and the message must quote the one that applies.
  const double bound = pivoting ? kPivotingBackwardErrorBound : kBackwardErrorBound;
  std::string found;
  // Tested first because a NaN also fails the comparison with the bound and would be reported as a
  // backward error that is merely too large. The last branch is left for an answer that passes all
  // three checks, where the size of the solution is given as the cause.
  if (!std::isfinite(status.backwardError))
    found = "its solution is not finite (a zero, missing or infinite pivot)";
  else if (!(status.backwardError <= bound))
    found = "its backward error " + E(status.backwardError) + " exceeds " + Format("%g", bound);
  else if (status.residualNorm > status.rightHandSideNorm)
    found = "its residual " + E(status.residualNorm) + " exceeds ‖b‖ = " +
            E(status.rightHandSideNorm) + " (x = 0 would do better)";
  else
    found = "its solution is too large for its residual to be measured";
  std::string advice;
  // Methods without pivoting are sent to the pivoting one of their kind. For those that already
  // pivot, no other method is named, and the closing advice on fixed and empty equations matters
  // most.
  if (IsType(type, SolverType::Cholesky))
    advice = "Cholesky needs a symmetric positive definite matrix: for an indefinite one take "
             "SOLVER_TYPE 7 (pivoting-ldlt)";
  else if (IsType(type, SolverType::LDLT))
    advice = "LDLT does not pivot, and a zero pivot ends it: take SOLVER_TYPE 7 (pivoting-ldlt)";
  else if (IsType(type, SolverType::LU))
    advice = "LU does not pivot, and a zero pivot ends it: take SOLVER_TYPE 6 (pivoting-lu)";
  else if (pivoting)
    advice = "even with pivoting the factors give no accurate answer";
  else
    advice = "the log's lines of this solve say where the factorization failed";
  return {"inaccurate",
          "The direct solve's answer cannot be trusted: " + found +
            ". The matrix is singular or nearly so, or the method does not suit it: " + advice +
            ", and check that the fixed equations hold every part of the model (a part free to "
            "move leaves the system singular) and that no free equation is empty."};
}

// Infers the cause from the settings alone, since the facts are not searched for a reason. The
// solver type is tested before the preconditioner: a refusal by one of the three symmetric methods
// is put down to asymmetry, whatever preconditioner is set.
Hint Refused(const HintFacts& facts)
{
  const int type = facts.solverType;
  if (IsType(type, SolverType::Cholesky) || IsType(type, SolverType::LDLT) ||
      IsType(type, SolverType::PivotingLDLT))
    return {"refused",
            "This method takes a symmetric matrix only, and this one is not symmetric after the "
            "elimination of the fixed equations (the log's [Error] line names an entry and its "
            "mirror). Take SOLVER_TYPE 5 (lu) or 6 (pivoting-lu), or GMRES (SOLVER_TYPE 8); or "
            "correct the matrix if it should be symmetric."};
  if (facts.preconditionerType == static_cast<int>(PreconditionerType::AlgebraicMultigrid))
    return {"refused",
            "Algebraic multigrid smooths by dividing by the diagonal, and a row has no nonzero "
            "diagonal entry after the elimination of the fixed equations (the log's [Error] line "
            "names it). Take pivoting LU or LDLT (SOLVER_TYPE 6 or 7), or GMRES with incomplete "
            "LU (SOLVER_TYPE 8, PRECONDITIONER_TYPE 4)."};
  return {"refused", "The method refused this matrix when it was built; the log's [Error] line "
                     "says why and what to take instead."};
}
}

// Needs a status that is not null, as it is read at once; the figures are read only for a run that
// did not converge.
Hint HintOf(const HintFacts& facts)
{
  switch (facts.status->outcome)
  {
  // An empty hint means there is nothing to advise.
  case Wire::Outcome::Valid:
  case Wire::Outcome::NoSolve:
    return {};
  case Wire::Outcome::NotConverged:
    return NotConverged(facts);
  case Wire::Outcome::Breakdown:
    // The text is fixed, as the outcome does not tell a division by zero from a NaN in the input;
    // it therefore covers both.
    return {"breakdown",
            "The iterative run broke down or met a NaN: a division by zero in its recurrence, or "
            "a value that is not finite in A, b or the preconditioner. Check A and b for NaN and "
            "infinite values. An indefinite or unsymmetric matrix breaks conjugate gradients "
            "down: take GMRES (SOLVER_TYPE 8) or a direct method (SOLVER_TYPE 6, pivoting-lu)."};
  case Wire::Outcome::Inaccurate:
    return Inaccurate(facts);
  case Wire::Outcome::Refused:
    return Refused(facts);
  case Wire::Outcome::Stale:
    return {"stale",
            "The matrix or the fixed equations changed after BuildSolver: this answer is of the "
            "system of the last build, not of the one sent since. Send BuildSolver after the last "
            "SetRow or SetFixedEquations, then Solve."};
  }
  // The switch has no default label, which lets a compiler warn when a new outcome is not handled;
  // a value outside the cases ends here with an empty hint.
  return {};
}
}
}
