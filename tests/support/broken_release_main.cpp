// A release of the agent that cannot run: it exits with a failure as soon as it starts, whatever
// it is asked, as a build that crashes on start would. The self-update test publishes it to see
// the update rolled back.
int main() { return 3; }
