#ifndef KRV_KRVAMIENTRY_H
#define KRV_KRVAMIENTRY_H

// The library's exported functions: the three IBIS-AMI entry points and the library's own
// KRV_AMI_ family. Nothing thrown inside ever leaves them; failures are logged and return 0.
// The Windows DLLs export the three entry points alone; the family stays internal there.

#if defined(_WIN32)
#define KRV_AMI_EXPORT __declspec(dllexport)
#define KRV_AMI_FAMILY
#else
#define KRV_AMI_EXPORT __attribute__((visibility("default")))
#define KRV_AMI_FAMILY KRV_AMI_EXPORT
#endif

namespace KRV {
class TAMIInterface;
// The open model or proxy behind a handle AMI_Init gave out (a number, not its address); null
// for any other value. Valid until that handle is closed: for code that looks inside a model.
TAMIInterface* openObject(const void* handle);
}

extern "C" {

KRV_AMI_EXPORT long AMI_Init(double* impulse_matrix, long row_size, long aggressors,
                             double sample_interval, double bit_time, char* AMI_parameters_in,
                             char** AMI_parameters_out, void** AMI_memory_handle, char** msg);
KRV_AMI_EXPORT long AMI_GetWave(double* wave, long wave_size, double* clock_times,
                                char** AMI_parameters_out, void* AMI_memory);
KRV_AMI_EXPORT long AMI_Close(void* AMI_memory);

KRV_AMI_FAMILY KRV::TAMIInterface* KRV_AMI_Parse(char* AMI_parameters_in, double sample_interval,
                                                 double bit_time);
KRV_AMI_FAMILY long KRV_AMI_Init(double* impulse_matrix, long row_size, long aggressors,
                                 double sample_interval, double bit_time,
                                 char* AMI_parameters_in, char** AMI_parameters_out,
                                 KRV::TAMIInterface* AMI_memory, char** msg);
KRV_AMI_FAMILY long KRV_AMI_GetWave(double* wave, long wave_size, double* clock_times,
                                    char** AMI_parameters_out, KRV::TAMIInterface* AMI_memory);
KRV_AMI_FAMILY long KRV_AMI_Close(KRV::TAMIInterface* AMI_memory);
KRV_AMI_FAMILY double KRV_AMI_Resolve(double value, char* AMI_parameters, char** msg);
KRV_AMI_FAMILY void KRV_AMI_Resolve_Close(char* AMI_parameters);
KRV_AMI_FAMILY void KRV_AMI_Usage(KRV::TAMIInterface* AMI_memory, bool proxy);

}  // extern "C"

#endif
