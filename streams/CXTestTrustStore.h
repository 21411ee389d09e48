// Test support (not part of the library): a throw-away certificate authority whose certificate is
// written as the data folder's "openssl.crt" in a temporary start-up folder, so that the TLS layer
// trusts it and nothing else. The start-up folder is restored and the files removed when the object
// goes.
#pragma once

#include "foundation/CXTestTemporary.h"
#include "streams/CXTestLoopbackServer.h"
#include "system/CXDataFilePath.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class CXTestTrustStore {
public:
    CXTestTrustStore()
    {
        m_folder = CXTestMakeTemporaryFolder("cxtest-startup-XXXXXX");
        mkdir((m_folder + "/data").c_str(), 0700);
        m_authority = CXTestIdentity::Make("Test Root CA", {}, nullptr, true);
        InstallBundle(m_authority.GetCertificatePEM());
        SetDataFileStartupDirectoryForTesting(CXFilePath(m_folder.c_str()));
    }
    ~CXTestTrustStore()
    {
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        unlink(GetBundlePath().c_str());
        rmdir((m_folder + "/data").c_str());
        for (const std::string& file : m_files)
            unlink(file.c_str());
        rmdir(m_folder.c_str());
    }
    CXTestTrustStore(const CXTestTrustStore&) = delete;
    CXTestTrustStore& operator=(const CXTestTrustStore&) = delete;

    const CXTestIdentity& GetAuthority() const { return m_authority; }
    // A server identity issued by the authority.
    CXTestIdentity Issue(const char* commonName, const std::vector<std::string>& alternativeNames,
                         long notBefore = -3600, long notAfter = 86400) const
    {
        return CXTestIdentity::Make(commonName, alternativeNames, &m_authority, false, notBefore, notAfter);
    }
    std::string GetBundlePath() const { return m_folder + "/data/openssl.crt"; }
    void InstallBundle(const std::string& pem) { CXTestWriteFile(GetBundlePath(), pem); }
    void RemoveBundle() { unlink(GetBundlePath().c_str()); }
    // A file in the temporary folder, removed with it.
    std::string WriteFile(const std::string& name, const std::string& text)
    {
        std::string path = m_folder + "/" + name;
        CXTestWriteFile(path, text);
        m_files.push_back(path);
        return path;
    }

private:
    std::string m_folder;
    CXTestIdentity m_authority;
    std::vector<std::string> m_files;
};
