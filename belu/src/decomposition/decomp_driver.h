// Workflow 1: the iterative decomposition of one instance. It sequences the steps of the
// workflow on the instance's manager, resets the per-iteration state between iterations,
// decides when to stop, and turns a failed step into the instance's fatal state.
#ifndef BELU_DECOMPOSITION_DECOMP_DRIVER_H
#define BELU_DECOMPOSITION_DECOMP_DRIVER_H

struct Belu_Opt_Manager;
struct Belu_Opt_Steps;
struct Command;

extern "C" {

// Runs workflow 1 on the manager with the engine's steps. Failures show only in the
// instance's status and the printed messages.
void belu_opt_run(Belu_Opt_Manager* manager);
// The same over the given steps.
void belu_opt_run_with_steps(Belu_Opt_Manager* manager, const Belu_Opt_Steps* steps);
// Body of the task "belu_opt_workflow_decomp": belu_opt_run on the manager given as argument.
void belu_opt_run_task(void* manager, Command* cmd);
}

#endif
