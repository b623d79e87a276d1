local t = newthread(function() { newthread(function() { while (true) {} }).call(); });
t.call();
