/*
 * Gives a test its own scratch folder for the life of one object: the constructor makes it,
 * operator/ and Write work inside it, and the destructor deletes it.
 */
#pragma once
#include "Files/IO/SaveArea.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// A fresh folder under the system temporary folder, removed with everything
// in it when the test ends. path ends without "/".
class TempFolder
{
public:
    TempFolder()
    {
        std::string templ = "/tmp/orvane_test.XXXXXX";
        // mkdtemp fills in the X's in place. On failure path stays empty and nothing is deleted
        // later.
        if (mkdtemp(templ.data()))
            path = templ;
    }
    ~TempFolder()
    {
        if (!path.empty())
            File_DeleteDirectory(path.c_str());
    }
    // A copy's destructor would delete the folder still in use here.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path + "/" + name, std::ios::binary) << bytes;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(path + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::string path;
};
