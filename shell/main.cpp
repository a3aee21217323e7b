// Placeholder until the lookup shell lands.
int main() { return 1; }
