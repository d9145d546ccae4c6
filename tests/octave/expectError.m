function expectError(call, identifier)
% Asserts that call() raises the error identifier, with a message that names
% the function the identifier names.
try
  call();
catch err
  assert(strcmp(err.identifier, identifier), ...
         sprintf('expected %s, got %s: %s', identifier, err.identifier, err.message));
  assert(~isempty(strfind(err.message, strtok(identifier, ':'))), 'the message names the function');
  return;
end
error('test:noError', 'expected the error %s', identifier);
end
