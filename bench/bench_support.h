#pragma once

// What the benchmarks of a secured sale share: a temporary folder under $TMPDIR, the
// median, and the TRANSACTION of a sale as kasse-bench-sales sells one.

#include "core/bytes.h"
#include "core/lang_table.h"
#include "sale/containers.h"
#include "transaction/transaction_request.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kasse::bench {

// Made under $TMPDIR (else /tmp), which must be on the disk to be measured, and removed
// with everything in it at the end.
class TempFolder
{
public:
    explicit TempFolder(const std::string& program)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + program + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "%s: cannot make a temporary folder from %s\n", program.c_str(),
                         pattern.c_str());
            std::exit(1);
        }
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A sale's TRANSACTION: three VAT containers, as twenty lines of the shipped list fill
// them, an operator, and a digest.
inline Bytes SaleTransaction()
{
    VatRates rates;
    ContainerAccumulators containers;
    containers.Reset(rates);
    containers.Add(1, 2390, false, false, 2);
    containers.Add(2, 1175, false, false, 2);
    containers.Add(3, 840, false, false, 2);
    SaleSettings settings;
    settings.dateText = "20261214";
    settings.timeText = "0905";
    settings.operatorName = "Bediener 1";
    settings.moduleGeneration = 2;
    TransactionRequest request(containers, settings, LangTable());
    request.SetDigest(Bytes(20, 0x5A));
    return request.Command();
}

} // namespace kasse::bench
