#pragma once
// What the terminal core needs of the script engine: its idle step.
//
// Until the script engine exists there are no scripts to run, so the step
// does nothing. The script engine replaces it in place.

void Run_scripts(int flag);
