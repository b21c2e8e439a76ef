#pragma once

struct DecodedPicture;

// Files that make the test build of the worker misbehave as a broken decoder
// would; the shipped worker is built without them.
// Answers true, with the picture set, when fd's file is such a file.
bool TestHook(int fd, DecodedPicture *picture);
