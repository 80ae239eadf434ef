// The Linux host layer; its files arrive one seam at a time.
namespace tw { }
