// Exports one plain C function that answers a fixed 42.
extern "C" __attribute__((visibility("default"))) int QxProbeAnswer(void)
{
    return 42;
}
