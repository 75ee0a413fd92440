// Uploads a file as multipart/form-data, next to a text field. The form
// produces the body while the client sends it, so a large file is streamed
// from the disk, never held in memory. Prints the answer.
//
//   bw_multipart_upload https://localhost:8443/upload FILE [CA-FILE]
#include <brackwater/http/IdHTTP.h>
#include <brackwater/mime/IdMultipartFormData.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " URL FILE [CA-FILE]\n";
    return 2;
  }
  try {
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    if (argc > 3) http.SetCAFile(argv[3]);
    bw::TIdMultiPartFormDataStream form;
    form.AddFormField(u"note", bw::UTF8Decode("sent by the upload example ✓"));
    form.AddFile(u"upload", bw::UTF8Decode(argv[2]), u"application/octet-stream");
    std::cout << http.Post(argv[1], &form);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
